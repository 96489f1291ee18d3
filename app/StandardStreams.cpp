/*
 * Fills closed descriptors 0 to 2 with /dev/null on Unix; elsewhere it does nothing.
 */
#include "app/StandardStreams.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#endif

namespace tovrel {

void keepStandardStreamsOpen()
{
#ifdef Q_OS_UNIX
    // Counts upwards because open returns the lowest free number, which is then fd itself.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF && ::open("/dev/null", O_RDWR) != fd)
            return;
    }
#endif
}

} // namespace tovrel
