#pragma once

#include <QByteArray>

#include <memory>

class QSocketNotifier;

namespace tovrel::cli {

// Standard output for JSON events that never holds up an update: on a pipe whose reader falls
// behind, what does not fit waits here and goes out when the pipe drains, and progress events are
// left out meanwhile (the next one says the same, newer). A blocked write would stall the event
// loop and with it the device's pacing.
class EventOutput {
public:
    EventOutput();
    // Writes what is still waiting, now blocking; the update is over by then.
    ~EventOutput();
    EventOutput(const EventOutput&) = delete;
    EventOutput& operator=(const EventOutput&) = delete;

    void write(const QByteArray& bytes, bool droppable);

private:
    void drain();

    QByteArray m_backlog;
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_savedFlags = -1;   // the flags to put back; -1 when left blocking (not a pipe)
    bool m_readerGone = false;
};

} // namespace tovrel::cli
