#include "cli/DayRecord.h"
#include "cli/ReportPath.h"

#include "cli/ArgumentText.h"
#include "cli/FileIdentity.h"
#include "cli/System.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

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
    m_fd = sys::openToAppend(toArgument(path));
    if (m_fd < 0)
        return QStringLiteral("cannot write the report ") + printable(path) + QStringLiteral(": ") +
               qt_error_string(errno);
    // Judged again on what was opened: a name changed since the check never turns a device or a
    // FIFO into the record.
    if (!sys::isRegularFile(m_fd)) {
        ::close(m_fd);
        m_fd = -1;
        return QStringLiteral("--report ") + printable(path) + QStringLiteral(" is not a regular file.");
    }
    sys::makeBlocking(m_fd);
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
    // Judged as update's report is (not a regular file, the update file); the station's logs are
    // not known ahead, so any log in its folder, there now or still to be made, is refused below.
    if (const auto problem = reportPathProblem(path, RunInputs{updateFile, {}}, {}))
        return *problem;
    const QByteArray name = toArgument(path);
    const auto report = identityOf(name);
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
