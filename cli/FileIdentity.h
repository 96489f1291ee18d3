#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace tovrel::cli {

// A file as the system knows it once links are followed: two names are one file when they reach
// the same inode, and one device when they reach the same device number (/dev/ttyUSB0 and its
// /dev/serial/by-id/... link, a pseudo-terminal and a link to it), whatever their spelling. On
// Windows the inode is the file's index on its volume, and a device is known by what its name
// stands for (COM1 and \\.\COM1 are one port). One file per system: FileIdentity_posix.cpp and
// FileIdentity_win.cpp.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool characterDevice = false;
    quint64 deviceNumber = 0;   // of a character device

    bool isSameAs(const FileIdentity& other) const
    {
        return (device == other.device && inode == other.inode) ||
               (characterDevice && other.characterDevice && deviceNumber == other.deviceNumber);
    }
};

// Nothing when the name reaches no file.
std::optional<FileIdentity> identityOf(const QByteArray& path);
std::optional<FileIdentity> identityOf(int fd);

} // namespace tovrel::cli
