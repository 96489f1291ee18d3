/*
 * Keeps the checked bytes where worker processes can read them by path, in a sealed memory file on
 * Linux and a temporary file elsewhere. make() must succeed before path() is of use, and the
 * object must outlast the workers' start.
 */
#include "cli/WorkerCopy.h"

#include <QTemporaryFile>

#ifdef Q_OS_LINUX
#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tovrel::cli {

WorkerCopy::WorkerCopy() = default;

WorkerCopy::~WorkerCopy()
{
#ifdef Q_OS_LINUX
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

bool WorkerCopy::make(const QByteArray& bytes, QString* error)
{
#ifdef Q_OS_LINUX
    // Not close-on-exec: the workers inherit it, under the same number.
    m_fd = ::memfd_create("tovrel-update-file", MFD_ALLOW_SEALING);
    const char* data = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    while (m_fd >= 0 && left > 0) {
        const ssize_t n = ::write(m_fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data += n;
        left -= static_cast<size_t>(n);
    }
    // The seals go on after the last byte, since F_SEAL_WRITE refuses any later write.
    if (m_fd < 0 || left > 0 ||
        ::fcntl(m_fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        *error = QStringLiteral("cannot keep a copy of the update file for the workers: ") + qt_error_string(errno);
        return false;
    }
    // "self" is resolved by the process that opens the path, so each worker reaches its own
    // inherited descriptor.
    m_path = QStringLiteral("/proc/self/fd/") + QString::number(m_fd);
    return true;
#else
    m_file = std::make_unique<QTemporaryFile>();
    // flush() empties Qt's buffer, so a worker opening the name finds all the bytes.
    if (!m_file->open() || m_file->write(bytes) != bytes.size() || !m_file->flush()) {
        *error = QStringLiteral("cannot keep a copy of the update file for the workers: ") + m_file->errorString();
        return false;
    }
    m_path = m_file->fileName();
    return true;
#endif
}

} // namespace tovrel::cli
