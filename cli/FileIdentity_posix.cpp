/*
 * Reads identities from the system's stat calls, by path or by open descriptor; stat follows
 * links, so a link yields the numbers of what it leads to.
 */
#include "cli/FileIdentity.h"

#include <sys/stat.h>

namespace tovrel::cli {

namespace {

FileIdentity identity(const struct stat& st)
{
    FileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.characterDevice = S_ISCHR(st.st_mode);
    // Zero for other kinds of file, where st_rdev has no meaning.
    id.deviceNumber = id.characterDevice ? st.st_rdev : 0;
    return id;
}

} // namespace

std::optional<FileIdentity> identityOf(const QByteArray& path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0)
        return std::nullopt;
    return identity(st);
}

std::optional<FileIdentity> identityOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return identity(st);
}

} // namespace tovrel::cli
