#include "cli/ReportPath.h"

#include "cli/ArgumentText.h"
#include "cli/FileIdentity.h"
#include "cli/System.h"

#include <QDir>
#include <QFile>

namespace tovrel::cli {

namespace {

QString kindOf(sys::NamedFile::Kind kind)
{
    using Kind = sys::NamedFile::Kind;
    switch (kind) {
    case Kind::Folder:
        return QStringLiteral("a folder");
    case Kind::CharacterDevice:
        return QStringLiteral("a character device");
    case Kind::BlockDevice:
        return QStringLiteral("a block device");
    case Kind::Fifo:
        return QStringLiteral("a FIFO");
    case Kind::Socket:
        return QStringLiteral("a socket");
    default:
        return QStringLiteral("not a regular file");
    }
}

// Whether `a` and `b` are one file, or would be once made.
bool sameFile(const QByteArray& a, const QByteArray& b)
{
    const auto first = identityOf(a);
    const auto second = identityOf(b);
    if (first && second)
        return first->isSameAs(*second);
    // One there and one not: two files. Neither there: one when made in the same place.
    return !first && !second && sys::placeOf(a) == sys::placeOf(b);
}

} // namespace

std::optional<QString> reportPathProblem(const QString& report, const RunInputs& inputs, const QStringList& logs)
{
    const QString shown = QStringLiteral("--report ") + printable(report);
    const QByteArray name = toArgument(report);
    if (name.endsWith('/') || name.endsWith(QDir::separator().toLatin1()))
        return shown + QStringLiteral(" names a folder; a report is a file.");

    const auto here = identityOf(name);
    if (here) {
        const auto file = identityOf(toArgument(inputs.file));
        if (file && file->isSameAs(*here))
            return shown + QStringLiteral(" is the update file ") + printable(inputs.file) +
                   QStringLiteral("; a report never writes over what the run reads.");
        for (const SerialPort& port : inputs.ports) {
            const auto device = identityOf(toArgument(port.Path));
            if (device && device->isSameAs(*here))
                return shown + QStringLiteral(" is the port ") + printable(port.Name) + QStringLiteral(" (") +
                       printable(port.Path) + QStringLiteral("); a report never writes to a device.");
        }
    }

    const sys::NamedFile named = sys::namedFile(name);
    if (!named.unreachable.isEmpty())
        return shown + QStringLiteral(" cannot be followed: ") + named.unreachable +
               QStringLiteral("; a report replaces only a regular file.");
    if (named.kind != sys::NamedFile::Kind::Missing && named.kind != sys::NamedFile::Kind::Regular) {
        // Written to a file beside it and renamed over it, a report would put a file where
        // the device, FIFO or socket was.
        const QString what = named.link ? QStringLiteral(" names ") +
                                              printable(QFile::decodeName(sys::canonicalName(name))) +
                                              QStringLiteral(", ") + kindOf(named.kind)
                                        : QStringLiteral(" is ") + kindOf(named.kind);
        return shown + what + QStringLiteral("; a report replaces only a regular file (or makes a new one).");
    }

    for (const QString& log : logs) {
        if (sameFile(name, toArgument(log)))
            return shown + QStringLiteral(" is the log ") + printable(log) +
                   QStringLiteral("; a report never replaces a log, which keeps every run.");
    }
    return std::nullopt;
}

QStringList logFilesOf(const QString& log, const std::vector<SerialPort>& ports)
{
    if (log.isEmpty())
        return {};
    // As RunLog and Fleet place them: a folder for several ports, or when the name says folder.
    if (ports.size() > 1 || namesLogFolder(log)) {
        QStringList files;
        for (const SerialPort& port : ports)
            files << logInFolder(log, port.Name);
        return files;
    }
    return {log};
}

} // namespace tovrel::cli
