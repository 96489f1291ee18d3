#pragma once

#include <QByteArray>

#include <optional>

#include <sys/types.h>

namespace tovrel::cli {

// A file as the system knows it once links are followed: two names are one file when they reach
// the same inode, and one device when they reach the same device number (/dev/ttyUSB0 and its
// /dev/serial/by-id/... link, a pseudo-terminal and a link to it), whatever their spelling.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool characterDevice = false;
    dev_t deviceNumber = 0;   // of a character device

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
