#include "cli/System.h"

#include "cli/CharacterWidth.h"
#include "platform/SignalCloser.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <string>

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

// A name's bytes are argv's on Windows, in the code page, as Qt's file names take them.
std::wstring wide(const QByteArray& name)
{
    return QFile::decodeName(name).toStdWString();
}

QByteArray narrow(const std::wstring& name)
{
    return QFile::encodeName(QString::fromStdWString(name));
}

// The C library's words for what the system said, so that errno reads as on POSIX.
int errnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_DIRECTORY:
        return EISDIR;
    default:
        return EIO;
    }
}

// The full name Windows gives `name`: "\\.\NUL" for a device's name wherever it is written.
std::wstring fullName(const std::wstring& name)
{
    const DWORD size = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return name;
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
    full.resize(length < size ? length : 0);
    return full.empty() ? name : full;
}

bool isDeviceName(const std::wstring& full)
{
    return full.rfind(L"\\\\.\\", 0) == 0;
}

bool isPipeName(const std::wstring& full)
{
    return isDeviceName(full) && QString::fromStdWString(full.substr(4)).startsWith(QLatin1String("pipe\\"), Qt::CaseInsensitive);
}

// A handle to what `name` reaches, links followed, that reads nothing of it (a folder too).
HANDLE openToInspect(const std::wstring& name)
{
    return ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The final name of what `handle` is open on, without the "\\?\" it is given.
std::wstring finalName(HANDLE handle)
{
    const DWORD size = ::GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
    if (size == 0)
        return {};
    std::wstring name(size, L'\0');
    const DWORD length = ::GetFinalPathNameByHandleW(handle, name.data(), size, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= size)
        return {};
    name.resize(length);
    if (name.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return L"\\" + name.substr(7);
    if (name.rfind(L"\\\\?\\", 0) == 0)
        return name.substr(4);
    return name;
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
    // Append rights alone: every write lands at the end, whoever else appends. Not inherited by
    // the workers; a pipe with no reader is not waited on, it fails to open.
    const HANDLE handle = ::CreateFileW(wide(name).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errnoOf(::GetLastError());
        return -1;
    }
    // Binary, so a log's lines end in LF as everywhere.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

bool makeBlocking(int)
{
    return true;
}

bool isRegularFile(int fd)
{
    const HANDLE handle = handleOf(fd);
    BY_HANDLE_FILE_INFORMATION info{};
    return handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_DISK &&
           ::GetFileInformationByHandle(handle, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

NamedFile namedFile(const QByteArray& name)
{
    using Kind = NamedFile::Kind;
    NamedFile named;
    const std::wstring full = fullName(wide(name));
    // A device's name (NUL, COM1, CON, in any folder) is judged by its name alone: opening a COM
    // port to look at it could reset what is on it.
    if (isDeviceName(full)) {
        named.kind = isPipeName(full) ? Kind::Fifo : Kind::CharacterDevice;
        return named;
    }
    const DWORD attributes = ::GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            named.unreachable = qt_error_string(static_cast<int>(error));
        return named;
    }
    named.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const HANDLE handle = openToInspect(full);
    if (handle == INVALID_HANDLE_VALUE) {
        // A link to a file not made yet is written where it points.
        const DWORD error = ::GetLastError();
        if (!named.link || (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND))
            named.unreachable = qt_error_string(static_cast<int>(error));
        return named;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD type = ::GetFileType(handle);
    if (type == FILE_TYPE_CHAR)
        named.kind = Kind::CharacterDevice;
    else if (type == FILE_TYPE_PIPE)
        named.kind = Kind::Fifo;
    else if (type != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info))
        named.kind = Kind::Other;
    else
        named.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder : Kind::Regular;
    ::CloseHandle(handle);
    return named;
}

QByteArray canonicalName(const QByteArray& name)
{
    const HANDLE handle = openToInspect(fullName(wide(name)));
    if (handle == INVALID_HANDLE_VALUE)
        return name;
    const std::wstring final = finalName(handle);
    ::CloseHandle(handle);
    return final.empty() ? name : narrow(final);
}

QByteArray placeOf(const QByteArray& name)
{
    std::wstring full = fullName(wide(name));
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/'))
        full.pop_back();
    const HANDLE handle = openToInspect(full);
    std::wstring place;
    if (handle != INVALID_HANDLE_VALUE) {
        place = finalName(handle);
        ::CloseHandle(handle);
    }
    if (place.empty()) {
        // Not there yet: made in its folder as the system finds that folder.
        const size_t slash = full.find_last_of(L"\\/");
        if (slash == std::wstring::npos || slash + 1 >= full.size() || slash < 2)
            place = full;
        else
            place = wide(placeOf(narrow(full.substr(0, slash + 1)))) + L'\\' + full.substr(slash + 1);
        while (place.find(L"\\\\", 2) != std::wstring::npos)
            place.erase(place.find(L"\\\\", 2), 1);
    }
    // Names are the same file in any letter case.
    return narrow(QString::fromStdWString(place).toLower().toStdWString());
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
