#include "cli/System.h"

#include <QProcess>
#include <QString>

#include <algorithm>
#include <cerrno>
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
