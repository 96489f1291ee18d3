#include "cli/FileIdentity.h"

#include <QFile>
#include <QHash>
#include <QString>

#include <io.h>
#include <windows.h>

#include <string>

namespace tovrel::cli {

namespace {

std::optional<FileIdentity> identityOfHandle(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    FileIdentity id;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return id;
}

// A device is known by its name in any letter case: COM1, com1 and \\.\COM1 are one port. What
// the name stands for is not asked: Wine gives every COM port the same answer.
FileIdentity deviceIdentity(const std::wstring& device)
{
    FileIdentity id;
    id.characterDevice = true;
    id.deviceNumber = qHash(QString::fromStdWString(device).toUpper(), 0);
    // Its own place among files too: a volume's serial number has 32 bits.
    id.device = ~quint64(0);
    id.inode = id.deviceNumber;
    return id;
}

} // namespace

std::optional<FileIdentity> identityOf(const QByteArray& path)
{
    if (path.isEmpty())
        return std::nullopt;
    // In the code page, as argv and Qt's file names are on Windows.
    const std::wstring name = QFile::decodeName(path).toStdWString();
    wchar_t full[MAX_PATH + 1] = {};
    const DWORD length = ::GetFullPathNameW(name.c_str(), MAX_PATH, full, nullptr);
    // A device's name (COM1, NUL, \\.\COM1) is never opened here: that could reset what is on it.
    if (length > 4 && length < MAX_PATH && std::wstring(full, 4) == L"\\\\.\\")
        return deviceIdentity(std::wstring(full + 4, length - 4));
    const HANDLE handle = ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const auto id = identityOfHandle(handle);
    ::CloseHandle(handle);
    return id;
}

std::optional<FileIdentity> identityOf(int fd)
{
    return identityOfHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
}

} // namespace tovrel::cli
