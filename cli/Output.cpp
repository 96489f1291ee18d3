/*
 * Writes bytes to a file descriptor from a thread of its own, so that callers only add to a queue.
 * The mutex guards the queue, the error and the two flags; the thread swaps the queue out and
 * writes with the lock released. The first error is kept: it empties the queue and refuses later
 * writes.
 */
#include "cli/Output.h"

#include <cerrno>
#include <chrono>

#include <unistd.h>

namespace tovrel::cli {

namespace {

// Every byte, or the errno that stopped it.
int writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so EIO stands for it; trying again could loop for
        // ever.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

Output::Output(int fd, bool owned, int gatherMs)
    : m_fd(fd), m_owned(owned), m_gatherMs(gatherMs), m_thread([this] { writeQueued(); })
{
}

Output::~Output()
{
    {
        // Set under the lock, or the thread could miss the wake-up between its test and its wait.
        // What is still queued is written before join returns.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_queued.notify_one();
    m_thread.join();
    if (m_owned)
        ::close(m_fd);
}

bool Output::write(const QByteArray& bytes, bool droppable)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_error != 0 || (droppable && !m_queue.isEmpty()))
            return false;
        m_queue += bytes;
    }
    m_queued.notify_one();
    return true;
}

void Output::flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The queue is empty as soon as the thread takes it, so m_writing tells whether those bytes
    // are out.
    m_written.wait(lock, [this] { return (m_queue.isEmpty() && !m_writing) || m_error != 0; });
}

int Output::error() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

void Output::writeQueued()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_queued.wait(lock, [this] { return !m_queue.isEmpty() || m_ending; });
        if (m_queue.isEmpty())
            return;
        if (m_gatherMs > 0 && !m_ending) {
            // Not waiting on the condition meanwhile: the lines that come only queue, never wake.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(m_gatherMs));
            lock.lock();
        }
        QByteArray bytes;
        bytes.swap(m_queue);
        m_writing = true;
        lock.unlock();
        const int error = writeAll(m_fd, bytes);
        lock.lock();
        m_writing = false;
        if (error != 0) {
            m_error = error;
            m_queue.clear();
        }
        m_written.notify_all();
    }
}

} // namespace tovrel::cli
