/*
 * Keeps the text log of a run. Opening settles the path, opens the file to append and compares
 * what was opened with the run's inputs before a byte is written. From then on each line is
 * stamped and handed to an Output, and the closing call flushes it and asks for its error. The
 * path and naming helpers need no open log.
 */
#include "cli/RunLog.h"

#include "cli/ArgumentText.h"
#include "cli/ExitCode.h"
#include "cli/FileIdentity.h"
#include "cli/Output.h"

#include "program/Version.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tovrel::cli {

namespace {

// A log's lines go out in one write about five times a second, not one write each.
constexpr int kGatherMs = 200;

// Compares identities, not spellings; an input without an identity is passed over.
// RunRecord::setPorts cuts its own message out of this text, so the leading "--log PATH" and the
// last semicolon must stay where they are.
QString inputAt(const QString& path, const FileIdentity& log, const RunInputs& inputs)
{
    const auto file = identityOf(toArgument(inputs.file));
    if (file && file->isSameAs(log))
        return QStringLiteral("--log ") + printable(path) + QStringLiteral(" is the update file ") +
               printable(inputs.file) + QStringLiteral("; a log never writes over what the run reads.");
    for (const PortInfo& port : inputs.ports) {
        const auto device = identityOf(toArgument(port.path));
        if (device && device->isSameAs(log))
            return QStringLiteral("--log ") + printable(path) + QStringLiteral(" is the port ") + printable(port.name) +
                   QStringLiteral(" (") + printable(port.path) + QStringLiteral("); a log never writes to a device.");
    }
    return QString();
}

} // namespace

QByteArray stampNow()
{
    // With its offset: a log read on another machine, or across a change of summer time, still
    // says when.
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs).toUtf8();
}

// Defaulted here, where Output is complete: the header only declares it, and unique_ptr needs the
// whole type to delete it.
RunLog::RunLog() = default;
RunLog::~RunLog() = default;

int RunLog::open(const QString& given, const RunInputs& inputs, QString* reason)
{
    QString path = given;
    // Only a run with one port may name a folder; with several, the path is opened as given, and a
    // folder cannot be opened for writing.
    if (inputs.ports.size() == 1 && namesLogFolder(given)) {
        if (!QDir().mkpath(given)) {
            *reason = QStringLiteral("cannot make the log folder ") + printable(given);
            return kInternalError;
        }
        path = logInFolder(given, inputs.ports.front().name);
    }
    m_path = path;
    // Several runs may share a log (two devices that give one name): each line says whose it is.
    m_port = inputs.ports.size() == 1 ? printable(inputs.ports.front().name).toUtf8() : QByteArray();
    const QByteArray name = toArgument(path);
    // Never emptied: an earlier run's record stays, and what is there may be the firmware itself.
    // Without blocking: a pipe nobody reads fails here instead of waiting.
    const int fd =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        *reason = QStringLiteral("cannot write the log ") + printable(path) + QStringLiteral(": ") + qt_error_string(errno);
        return kInternalError;
    }
    // Asked of the descriptor, so the file judged is the very one that would be written, whatever
    // the path names by now.
    const auto opened = identityOf(fd);
    const QString input = opened ? inputAt(path, *opened, inputs) : QString();
    if (!input.isEmpty()) {
        ::close(fd);
        *reason = input;
        return kUsageError;
    }
    // Non-blocking served the open alone: left on, a full pipe would fail a write with EAGAIN
    // instead of making it wait.
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        *reason = QStringLiteral("cannot write the log ") + printable(path) + QStringLiteral(": ") + qt_error_string(errno);
        ::close(fd);
        return kInternalError;
    }
    m_output = std::make_unique<Output>(fd, true, kGatherMs);
    return kCompleted;
}

void RunLog::write(const QByteArray& text)
{
    // The stamp is the time of this call, not of the gathered write that follows. Without an open
    // log the text is dropped.
    if (m_output)
        m_output->write(stampNow() + ' ' + (m_port.isEmpty() ? QByteArray() : m_port + ": ") + text + '\n');
}

QString RunLog::finish()
{
    if (!m_output)
        return QString();
    // Flushed first, since lines still gathered could yet fail and error() would not show it.
    m_output->flush();
    const int error = m_output->error();
    if (error == 0)
        return QString();
    return QStringLiteral("the log ") + printable(m_path) + QStringLiteral(" could not be written: ") +
           qt_error_string(error);
}

QString logOntoInput(const QString& path, const RunInputs& inputs)
{
    const auto log = identityOf(toArgument(path));
    return log ? inputAt(path, *log, inputs) : QString();
}

bool namesLogFolder(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) || QFileInfo(path).isDir();
}

QString logInFolder(const QString& folder, const QString& port)
{
    return QDir(folder).filePath(logFileName(port));
}

QByteArray logHeader(const QString& file, const QString& sha256, const PortInfo& port)
{
    const QString serial = port.serialNumber.isEmpty() ? QStringLiteral("-") : printable(port.serialNumber);
    const QString usb = port.usbPath.isEmpty() ? QStringLiteral("-") : printable(port.usbPath);
    return QByteArray(Version::kName) + ' ' + Version::kVersion + ": file " + printable(file).toUtf8() +
           ", sha256 " + sha256.toLatin1() + ", port " + printable(port.name).toUtf8() + " (" +
           printable(port.path).toUtf8() + "), serial number " + serial.toUtf8() + ", USB path " + usb.toUtf8();
}

QString logFileName(const QString& port)
{
    // A port a/b gives a%2Fb.log, while one really named a%2Fb gives a%252Fb.log, because '%' is
    // encoded as well.
    QByteArray name;
    for (const char c : toArgument(port)) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '_' || c == '-';
        // Byte 0x09 gives "9", padded to %09; the cast keeps bytes from 0x80 up from turning
        // negative where char is signed.
        if (kept)
            name += c;
        else
            name += '%' + QByteArray::number(static_cast<unsigned char>(c), 16).toUpper().rightJustified(2, '0');
    }
    return QString::fromLatin1(name) + QStringLiteral(".log");
}

} // namespace tovrel::cli
