#include "cli/ReportPath.h"

#include "cli/ArgumentText.h"
#include "cli/FileIdentity.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace tovrel::cli {

namespace {

// As many links as the system itself follows before it gives up (ELOOP).
constexpr int kMostLinks = 40;

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

QByteArray canonical(const QByteArray& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.constData(), resolved) ? QByteArray(resolved) : path;
}

// Where a file at `path` is, or will be made once it is written: links followed, the folders it
// is in as the system finds them, so two spellings of one place compare equal before either
// exists ("logs/ttyUSB0.log", "./logs//ttyUSB0.log", a link to the folder).
QByteArray placeOf(QByteArray path, int links = 0)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0) {
        if (!S_ISLNK(st.st_mode) || ::stat(path.constData(), &st) == 0 || links >= kMostLinks)
            return canonical(path);
        // A link to what is not there yet: the file will be made where it points.
        QByteArray target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.constData(), target.data(), static_cast<size_t>(target.size()));
        if (n <= 0)
            return path;
        target.truncate(n);
        if (!target.startsWith('/')) {
            const qsizetype slash = path.lastIndexOf('/');
            target = (slash < 0 ? QByteArray(".") : path.left(slash + 1)) + '/' + target;
        }
        return placeOf(target, links + 1);
    }
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return placeOf(".", links) + '/' + path;
    const QByteArray folder = slash == 0 ? QByteArray("/") : path.left(slash);
    QByteArray place = placeOf(folder, links);
    if (!place.endsWith('/'))
        place += '/';
    return place + path.mid(slash + 1);
}

// Whether `a` and `b` are one file, or would be once made.
bool sameFile(const QByteArray& a, const QByteArray& b)
{
    const auto first = identityOf(a);
    const auto second = identityOf(b);
    if (first && second)
        return first->isSameAs(*second);
    // One there and one not: two files. Neither there: one when made in the same place.
    return !first && !second && placeOf(a) == placeOf(b);
}

} // namespace

std::optional<QString> reportPathProblem(const QString& report, const RunInputs& inputs, const QStringList& logs)
{
    const QString shown = QStringLiteral("--report ") + printable(report);
    const QByteArray name = toArgument(report);
    if (name.endsWith('/'))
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

    struct stat link {};
    if (::lstat(name.constData(), &link) == 0) {
        struct stat st {};
        if (::stat(name.constData(), &st) != 0) {
            // A link to a file not made yet is written where it points; a loop is written nowhere.
            if (errno != ENOENT || !S_ISLNK(link.st_mode))
                return shown + QStringLiteral(" cannot be followed: ") + qt_error_string(errno) +
                       QStringLiteral("; a report replaces only a regular file.");
        } else if (!S_ISREG(st.st_mode)) {
            // Written to a file beside it and renamed over it, a report would put a file where
            // the device node, FIFO or socket was.
            const QString what = S_ISLNK(link.st_mode)
                                     ? QStringLiteral(" names ") + printable(QFile::decodeName(canonical(name))) +
                                           QStringLiteral(", ") + kindOf(st.st_mode)
                                     : QStringLiteral(" is ") + kindOf(st.st_mode);
            return shown + what + QStringLiteral("; a report replaces only a regular file (or makes a new one).");
        }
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
