#pragma once

#include "platform/Timer.h"

#include <QElapsedTimer>
#include <QTimer>

namespace tovrel {

// Timer on a precise QTimer: an action never comes before its whole period. A 1 ms period runs
// as a zero-interval timer: "as soon as the event loop can".
//
// The countdown is a time kept here, the QTimer only a wake-up armed for it or earlier: a restart
// (off, then at once on, as the resend countdown is restarted after every line) moves the time
// and leaves the QTimer alone, which then wakes early, once, and sleeps again for the rest. Qt
// registers and unregisters a timer with the event loop on every start and stop; a line a few
// milliseconds long would otherwise pay for that twice.
//
// A 1 ms period switched on acts when the event loop next turns to wait or to look for events
// (its dispatcher's aboutToBlock or awake), after the handler that switched it on has returned:
// the pacing step after an accepted answer then goes out in the answer's own turn of the loop,
// not in a turn of its own for a zero-interval timer.
class QtTimer : public Timer {
public:
    QtTimer(int mode, int periodMs);
    ~QtTimer() override;
    QtTimer(const QtTimer&) = delete;
    QtTimer& operator=(const QtTimer&) = delete;

    int Mode() const override { return m_mode; }
    void setMode(int mode) override;
    int Period() const override { return m_period; }
    void setPeriod(int ms) override;
    bool Enabled() const override { return m_enabled; }
    void setEnabled(bool on) override;

private:
    void apply(bool restart);
    void countFromNow();
    void wakeAtOrBefore(qint64 dueNs, qint64 now);
    void onWake();
    void actSoon(qint64 now);
    static void actOnSoonTimers();

    QTimer m_wake;
    QElapsedTimer m_clock;
    int m_mode;
    int m_period;
    bool m_enabled = true;
    // Counting down to m_dueNs (m_clock's nanoseconds); m_wake is then armed for m_wakeNs <= it.
    bool m_counting = false;
    qint64 m_dueNs = 0;
    qint64 m_wakeNs = 0;
    // Set while an action runs: the action may destroy the timer.
    bool* m_destroyed = nullptr;
    // Waiting to act when the event loop next turns (a 1 ms period just switched on).
    bool m_soon = false;
};

class QtTimerFactory : public TimerFactory {
public:
    QtTimerFactory() { m_clock.start(); }
    std::unique_ptr<Timer> createTimer(int mode, int periodMs) override;
    std::int64_t nowMs() const override { return m_clock.elapsed(); }

private:
    QElapsedTimer m_clock;
};

} // namespace tovrel
