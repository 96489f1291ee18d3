#pragma once

#include "platform/Timer.h"

#include <QElapsedTimer>
#include <QTimer>

namespace tovrel {

// Timer on a precise QTimer: an action never comes before its whole period. A 1 ms period runs
// as a zero-interval timer: "as soon as the event loop can".
class QtTimer : public Timer {
public:
    QtTimer(int mode, int periodMs);

    int Mode() const override { return m_mode; }
    void setMode(int mode) override;
    int Period() const override { return m_period; }
    void setPeriod(int ms) override;
    bool Enabled() const override { return m_enabled; }
    void setEnabled(bool on) override;

private:
    void apply(bool restart);
    static int intervalFor(int periodMs);

    QTimer m_timer;
    int m_mode;
    int m_period;
    bool m_enabled = true;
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
