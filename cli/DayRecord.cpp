#include "cli/DayRecord.h"

#include "cli/ArgumentText.h"
#include "cli/FileIdentity.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrel::cli {

DayRecord::~DayRecord()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString DayRecord::open(const QString& path)
{
    m_path = path;
    m_fd = ::open(toArgument(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK,
                  0666);
    if (m_fd < 0)
        return QStringLiteral("cannot write the report ") + printable(path) + QStringLiteral(": ") +
               qt_error_string(errno);
    // Judged again on what was opened: a name changed since the check never turns a device or a
    // FIFO into the record.
    struct stat opened {};
    if (::fstat(m_fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        return QStringLiteral("--report ") + printable(path) + QStringLiteral(" is not a regular file.");
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    return QString();
}

QString DayRecord::append(const QByteArray& line)
{
    if (m_fd < 0)
        return QString();
    ssize_t written = -1;
    do
        written = ::write(m_fd, line.constData(), static_cast<size_t>(line.size()));
    while (written < 0 && errno == EINTR);
    if (written == line.size())
        return QString();
    const int error = written < 0 ? errno : ENOSPC;
    return QStringLiteral("the report ") + printable(m_path) + QStringLiteral(" could not be written: ") +
           qt_error_string(error);
}

QString dayRecordPathProblem(const QString& path, const QString& updateFile, const QString& logFolder)
{
    const QByteArray name = toArgument(path);
    struct stat found {};
    if (::stat(name.constData(), &found) == 0 && !S_ISREG(found.st_mode))
        return QStringLiteral("--report ") + printable(path) +
               QStringLiteral(" exists and is not a regular file; the report is a file of its own.");
    const auto report = identityOf(name);
    const auto file = identityOf(toArgument(updateFile));
    if (report && file && report->isSameAs(*file))
        return QStringLiteral("--report ") + printable(path) + QStringLiteral(" is the update file ") +
               printable(updateFile) + QStringLiteral("; a report never writes over what the run reads.");
    if (logFolder.isEmpty())
        return QString();
    // A log there now, or one the station would make there (every log is NAME.log).
    const QString folder = QFileInfo(logFolder).absoluteFilePath();
    const QFileInfo info(QFile::decodeName(name));
    const bool inFolder = QFileInfo(info.absolutePath()).canonicalFilePath() == QFileInfo(folder).canonicalFilePath() ||
                          QDir::cleanPath(info.absolutePath()) == QDir::cleanPath(folder);
    if (inFolder && info.fileName().endsWith(QLatin1String(".log")))
        return QStringLiteral("--report ") + printable(path) + QStringLiteral(" is a log in the log folder ") +
               printable(logFolder) + QStringLiteral("; a report never writes into a log.");
    if (report) {
        for (const QFileInfo& log : QDir(folder).entryInfoList({QStringLiteral("*.log")}, QDir::Files)) {
            const auto identity = identityOf(QFile::encodeName(log.absoluteFilePath()));
            if (identity && identity->isSameAs(*report))
                return QStringLiteral("--report ") + printable(path) + QStringLiteral(" is the log ") +
                       printable(log.filePath()) + QStringLiteral("; a report never writes into a log.");
        }
    }
    return QString();
}

} // namespace tovrel::cli
