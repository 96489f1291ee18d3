#include "RigInput.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tovrel::rig {

namespace {
constexpr int kStdinFd = 0;
constexpr size_t kChunkBytes = 4096;
} // namespace

void RigInput::start()
{
    if (::fcntl(kStdinFd, F_GETFD) == -1) {
        finish();
        return;
    }
    m_notifier = new QSocketNotifier(kStdinFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readChunk(); });
}

void RigInput::readChunk()
{
    // One read per wake-up: the notifier said there is data, so it cannot block, and stdin
    // keeps its blocking mode for whoever shares the terminal.
    char chunk[kChunkBytes];
    const ssize_t n = ::read(kStdinFd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        finish();
        return;
    }
    m_pending.append(chunk, static_cast<qsizetype>(n));
    takeLines();
}

} // namespace tovrel::rig
