#include "cli/System.h"

#include "cli/CharacterWidth.h"
#include "platform/SignalCloser.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace tovrel::cli::sys {

namespace {

// The exit code QProcess itself gives a process it kills, so it reports a crash.
constexpr UINT kKilledExitCode = 0xf291;
// What a killed worker is said to have ended by, as on POSIX.
constexpr int kSigKill = 9;

using NtProcessCall = LONG(NTAPI*)(HANDLE);

// Suspends or resumes every thread of a process at once: ntdll's calls, as debuggers use.
bool ntProcessCall(const char* name, HANDLE process)
{
    static const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto call = ntdll ? reinterpret_cast<NtProcessCall>(reinterpret_cast<void*>(::GetProcAddress(ntdll, name)))
                            : nullptr;
    return call && call(process) >= 0;
}

HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

bool consoleMode(int fd, DWORD* mode)
{
    const HANDLE handle = handleOf(fd);
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, mode) != 0;
}

} // namespace

void ignoreBrokenPipe()
{
    // Windows has no SIGPIPE: a write to a pipe whose reader has gone fails on its own.
}

void holdThisProcess()
{
    ntProcessCall("NtSuspendProcess", ::GetCurrentProcess());
}

void prepareWorker(QProcess&)
{
    // Workers die with their run: the run joins a job that kills all its processes when its last
    // handle closes, which is the run's end however it ends. A worker started later is in the job
    // from its first instruction, so none escapes between its start and a joining of its own.
    static const bool joined = [] {
        const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
        if (!job)
            return false;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        return ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) &&
               ::AssignProcessToJobObject(job, ::GetCurrentProcess());
    }();
    Q_UNUSED(joined);
}

void signalWorker(qint64 pid, int number)
{
    SignalCloser::raiseIn(pid, number);
}

void continueWorker(qint64 pid)
{
    const HANDLE process = ::OpenProcess(PROCESS_SUSPEND_RESUME, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return;
    ntProcessCall("NtResumeProcess", process);
    ::CloseHandle(process);
}

void killWorker(qint64 pid)
{
    const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return;
    ::TerminateProcess(process, kKilledExitCode);
    ::CloseHandle(process);
}

int crashSignal(int exitCode)
{
    return static_cast<UINT>(exitCode) == kKilledExitCode ? kSigKill : exitCode;
}

int openToAppend(const QByteArray& name)
{
    // Binary, so a log's lines end in LF as everywhere; not inherited by the workers.
    const std::wstring path = QString::fromLocal8Bit(name).toStdWString();
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

bool makeBlocking(int)
{
    return true;
}

bool isTerminal(int fd)
{
    DWORD mode = 0;
    return consoleMode(fd, &mode);
}

bool takesEscapes(int fd)
{
    DWORD mode = 0;
    if (!consoleMode(fd, &mode) || qgetenv("TERM") == "dumb")
        return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)
        return true;
    // A console older than Windows 10 refuses the mode: it is then shown plain text.
    return ::SetConsoleMode(handleOf(fd), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int terminalColumns(int fd)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(handleOf(fd), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool sameDestination(int first, int second)
{
    // A process has one console: two of its handles on a console are the same screen.
    if (isTerminal(first) && isTerminal(second))
        return true;
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    if (!::GetFileInformationByHandle(handleOf(first), &a) || !::GetFileInformationByHandle(handleOf(second), &b))
        return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

int characterColumns(char32_t code)
{
    return characterWidth(code);
}

QString reserveOpenFiles(size_t)
{
    // A process may hold millions of handles, and Qt's pipes to a worker are handles, not the C
    // library's descriptors: nothing to reserve.
    return QString();
}

} // namespace tovrel::cli::sys
