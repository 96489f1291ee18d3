#pragma once

#include <QByteArray>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tovrel::cli {

// One output of the command line (standard output, standard error, a log) that never holds up an
// update: a thread of its own writes what is queued, so a terminal paused with Ctrl-S, a pipe
// whose reader falls behind or a slow disk stops that thread only, never the event loop that
// paces the device. Droppable bytes (progress) are left out while earlier bytes still wait: the
// next ones say the same, newer. After an error (the reader gone, a full disk) nothing more is
// written and error() says why.
class Output {
public:
    // Writes to `fd`, and closes it at the end when `owned`. With `gatherMs`, what comes within
    // that long after a first write goes out with it in one write (a log's many short lines).
    explicit Output(int fd, bool owned = false, int gatherMs = 0);
    // Writes what is still queued, waiting for it: the update is over by then.
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // False when the bytes were left out: droppable while others wait, or after an error.
    bool write(const QByteArray& bytes, bool droppable = false);
    // Waits until everything queued so far has been written, or an error ended the writes.
    void flush();
    // The errno that ended the writes; 0 while there is none.
    int error() const;

private:
    void writeQueued();

    const int m_fd;
    const bool m_owned;
    const int m_gatherMs;
    mutable std::mutex m_mutex;
    std::condition_variable m_queued;    // bytes to write, or the end
    std::condition_variable m_written;   // the queue has gone out
    QByteArray m_queue;
    bool m_writing = false;   // the thread holds bytes taken from the queue
    bool m_ending = false;
    int m_error = 0;
    std::thread m_thread;
};

} // namespace tovrel::cli
