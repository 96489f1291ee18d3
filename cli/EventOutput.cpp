/*
 * Sends bytes to standard output in order through a single backlog. The constructor makes a pipe
 * non-blocking; write() appends and calls drain(), and a notifier sends from the event loop what
 * the pipe would not take. The destructor goes back to blocking mode to empty the rest.
 */
#include "cli/EventOutput.h"

#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrel::cli {

EventOutput::EventOutput()
{
    // Only a pipe: a terminal's flags are shared with the shell, and a file never blocks for long.
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (flags >= 0 && ::fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) == 0)
        m_savedFlags = flags;
}

EventOutput::~EventOutput()
{
    m_notifier.reset();
    // Must come before drain(): in blocking mode the last write waits for the reader instead of
    // stopping at EAGAIN.
    if (m_savedFlags >= 0)
        ::fcntl(STDOUT_FILENO, F_SETFL, m_savedFlags);
    drain();
}

void EventOutput::write(const QByteArray& bytes, bool droppable)
{
    if (m_readerGone || (droppable && !m_backlog.isEmpty()))
        return;
    m_backlog += bytes;
    drain();
    if (m_backlog.isEmpty() || m_readerGone)
        return;
    if (!m_notifier) {
        m_notifier = std::make_unique<QSocketNotifier>(STDOUT_FILENO, QSocketNotifier::Write);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            drain();
            // A pipe with room stays writable, so a notifier left on with nothing to send would
            // fire without end.
            m_notifier->setEnabled(!m_backlog.isEmpty() && !m_readerGone);
        });
    }
    m_notifier->setEnabled(true);
}

void EventOutput::drain()
{
    qsizetype done = 0;
    while (done < m_backlog.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, m_backlog.constData() + done, static_cast<size_t>(m_backlog.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The pipe is full: the bytes from done on stay in the backlog, in order.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // The reader has gone: the update goes on without it.
        m_readerGone = true;
        done = m_backlog.size();
    }
    m_backlog.remove(0, done);
}

} // namespace tovrel::cli
