#include "cli/System.h"

#include <QProcess>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cwchar>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace tovrel::cli::sys {

namespace {

// A worker's pipes to and from it, its process handle (a pidfd or a pipe) and, until the loop
// has heard that it started (all of them start before it turns), the pipe that says so; and one
// to spare (about 4.1 each were seen when 30 started at once).
constexpr rlim_t kFilesPerWorker = 5;
// The other ends of a starting worker's pipes, and a few files the run opens meanwhile.
constexpr rlim_t kFilesSpare = 16;

// The files this process has open now.
rlim_t openFiles(rlim_t limit)
{
    rlim_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own)
                ++count;
        }
        ::closedir(dir);
        return count;
    }
    // Without /proc: each number the limit allows, asked whether it is open.
    for (int fd = 0; static_cast<rlim_t>(fd) < std::min<rlim_t>(limit, 65536); ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            ++count;
    }
    return count;
}

QString number(rlim_t n)
{
    return QString::number(static_cast<qulonglong>(n));
}

} // namespace

void ignoreBrokenPipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void holdThisProcess()
{
    ::raise(SIGSTOP);
}

void prepareWorker([[maybe_unused]] QProcess& process)
{
#ifdef Q_OS_LINUX
    // A worker never outlives its run: the run's death ends it as SIGTERM does (port closed,
    // nothing more written). A run that died before that was set is seen in the parent's id.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(128 + SIGTERM);
    });
#endif
}

void signalWorker(qint64 pid, int number)
{
    ::kill(static_cast<pid_t>(pid), number);
}

void continueWorker(qint64 pid)
{
    ::kill(static_cast<pid_t>(pid), SIGCONT);
}

void killWorker(qint64 pid)
{
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

int crashSignal(int exitCode)
{
    return exitCode;
}

int openToAppend(const QByteArray& name)
{
    return ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
}

bool makeBlocking(int fd)
{
    return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
}

bool isRegularFile(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

NamedFile namedFile(const QByteArray& name)
{
    NamedFile named;
    struct stat link {};
    if (::lstat(name.constData(), &link) != 0)
        return named;
    named.link = S_ISLNK(link.st_mode);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        // A link to a file not made yet is written where it points; a loop is written nowhere.
        if (errno != ENOENT || !named.link)
            named.unreachable = qt_error_string(errno);
        return named;
    }
    using Kind = NamedFile::Kind;
    named.kind = S_ISREG(st.st_mode)    ? Kind::Regular
                 : S_ISDIR(st.st_mode)  ? Kind::Folder
                 : S_ISCHR(st.st_mode)  ? Kind::CharacterDevice
                 : S_ISBLK(st.st_mode)  ? Kind::BlockDevice
                 : S_ISFIFO(st.st_mode) ? Kind::Fifo
                 : S_ISSOCK(st.st_mode) ? Kind::Socket
                                        : Kind::Other;
    return named;
}

QByteArray canonicalName(const QByteArray& name)
{
    char resolved[PATH_MAX];
    return ::realpath(name.constData(), resolved) ? QByteArray(resolved) : name;
}

namespace {

// As many links as the system itself follows before it gives up (ELOOP).
constexpr int kMostLinks = 40;

QByteArray placeOf(QByteArray path, int links)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0) {
        if (!S_ISLNK(st.st_mode) || ::stat(path.constData(), &st) == 0 || links >= kMostLinks)
            return canonicalName(path);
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

} // namespace

QByteArray placeOf(const QByteArray& name)
{
    return placeOf(name, 0);
}

bool isTerminal(int fd)
{
    return ::isatty(fd) == 1;
}

bool takesEscapes(int fd)
{
    const QByteArray term = qgetenv("TERM");
    return isTerminal(fd) && !term.isEmpty() && term != "dumb";
}

int terminalColumns(int fd)
{
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 0;
}

bool sameDestination(int first, int second)
{
    struct stat a {};
    struct stat b {};
    if (::fstat(first, &a) != 0 || ::fstat(second, &b) != 0)
        return false;
    // A terminal opened twice is two files of one device.
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode))
        return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int characterColumns(char32_t code)
{
    return ::wcwidth(static_cast<wchar_t>(code));
}

QString reserveOpenFiles(size_t workers)
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return QString();
    const rlim_t needed = openFiles(limit.rlim_cur) + kFilesPerWorker * workers + kFilesSpare;
    if (limit.rlim_cur == RLIM_INFINITY || needed <= limit.rlim_cur)
        return QString();
    if (limit.rlim_max == RLIM_INFINITY || needed <= limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = needed;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            return QString();
    }
    // A round number comfortably above what is needed, for the person to type.
    rlim_t suggested = 1024;
    while (suggested < needed)
        suggested *= 2;
    return number(static_cast<rlim_t>(workers)) + QStringLiteral(" ports need about ") + number(needed) +
           QStringLiteral(" open files at once, and this process may have ") + number(limit.rlim_cur) +
           QStringLiteral(" (ulimit -n; hard limit ") +
           (limit.rlim_max == RLIM_INFINITY ? QStringLiteral("unlimited") : number(limit.rlim_max)) +
           QStringLiteral("); raise it (ulimit -n ") + number(suggested) + QStringLiteral(", or LimitNOFILE=") +
           number(suggested) + QStringLiteral(" for a service) or update fewer ports at once");
}

} // namespace tovrel::cli::sys
