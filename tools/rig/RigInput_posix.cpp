#include "RigInput.h"

#include <QSocketNotifier>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tovrel::rig {

namespace {
constexpr int kStdinFd = 0;
constexpr size_t kChunkBytes = 4096;
} // namespace

RigInput::RigInput(std::function<void(const QString&)> onLine, std::function<void()> onEnd)
    : m_onLine(std::move(onLine)), m_onEnd(std::move(onEnd))
{
}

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
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        m_onLine(QString::fromUtf8(line));
    }
}

void RigInput::finish()
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
    // A last line without its newline is still a command.
    if (!m_pending.isEmpty()) {
        QByteArray line = m_pending;
        m_pending.clear();
        if (line.endsWith('\r'))
            line.chop(1);
        m_onLine(QString::fromUtf8(line));
    }
    m_onEnd();
}

} // namespace tovrel::rig
