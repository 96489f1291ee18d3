#pragma once

#include "platform/Timer.h"

#include <cstdint>
#include <vector>

namespace tovrel::testing {

class FakeTimer;

// Timers on a clock that only moves when the test advances it. Actions come in deadline
// order, one at a time, as an event loop would deliver them.
class VirtualClock : public TimerFactory {
public:
    ~VirtualClock() override;

    std::unique_ptr<Timer> createTimer(int mode, int periodMs) override;
    void advance(std::int64_t ms);
    std::int64_t now() const { return m_now; }
    std::int64_t nowMs() const override { return m_now; }

private:
    friend class FakeTimer;
    FakeTimer* nextDue(std::int64_t until) const;

    std::vector<FakeTimer*> m_timers;
    std::int64_t m_now = 0;
    std::uint64_t m_armCount = 0;
};

class FakeTimer : public Timer {
public:
    FakeTimer(VirtualClock& clock, int mode, int periodMs);
    ~FakeTimer() override;

    int Mode() const override { return m_mode; }
    void setMode(int mode) override;
    int Period() const override { return m_period; }
    void setPeriod(int ms) override;
    bool Enabled() const override { return m_enabled; }
    void setEnabled(bool on) override;

private:
    friend class VirtualClock;
    void arm();

    VirtualClock& m_clock;
    int m_mode;
    int m_period;
    bool m_enabled = true;
    std::int64_t m_deadline = 0;
    std::uint64_t m_armOrder = 0;
};

} // namespace tovrel::testing
