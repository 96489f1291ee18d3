#include "cli/System.h"

#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cwchar>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace tovrel::cli::sys {

void ignoreBrokenPipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void binaryStandardStreams()
{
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

} // namespace tovrel::cli::sys
