/*
 * Runs timers on simulated time: advance asks nextDue for the earliest timer due, moves m_now to
 * its deadline and runs its Action, until none is left up to the target time. Timers enter and
 * leave the clock's list by themselves, so the clock must outlive them.
 */
#include "fakes/VirtualClock.h"

#include <algorithm>

namespace tovrel::testing {

VirtualClock::~VirtualClock() = default;

std::unique_ptr<Timer> VirtualClock::createTimer(int mode, int periodMs)
{
    return std::make_unique<FakeTimer>(*this, mode, periodMs);
}

FakeTimer* VirtualClock::nextDue(std::int64_t until) const
{
    FakeTimer* due = nullptr;
    for (FakeTimer* timer : m_timers) {
        if (!timer->m_enabled || timer->m_mode == Timer::kModeOff || timer->m_deadline > until)
            continue;
        // On equal deadlines the timer armed first wins.
        if (!due || timer->m_deadline < due->m_deadline ||
            (timer->m_deadline == due->m_deadline && timer->m_armOrder < due->m_armOrder))
            due = timer;
    }
    return due;
}

void VirtualClock::advance(std::int64_t ms)
{
    const std::int64_t until = m_now + ms;
    while (FakeTimer* timer = nextDue(until)) {
        m_now = timer->m_deadline;
        // Settled before Action runs, so the action may change or restart its own timer.
        if (timer->m_mode == Timer::kModeSingle)
            timer->m_enabled = false;
        else
            timer->arm();
        if (timer->Action)
            timer->Action();
    }
    m_now = until;
}

FakeTimer::FakeTimer(VirtualClock& clock, int mode, int periodMs)
    : m_clock(clock), m_mode(mode), m_period(periodMs)
{
    m_clock.m_timers.push_back(this);
    arm();
}

FakeTimer::~FakeTimer()
{
    auto& timers = m_clock.m_timers;
    timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
}

void FakeTimer::arm()
{
    // At least 1 ms: a repeating timer of period 0 would stay due and advance would never end.
    m_deadline = m_clock.m_now + std::max(m_period, 1);
    m_armOrder = ++m_clock.m_armCount;
}

void FakeTimer::setMode(int mode)
{
    m_mode = mode;
    arm();
}

void FakeTimer::setPeriod(int ms)
{
    m_period = ms;
    if (m_enabled)
        arm();
}

void FakeTimer::setEnabled(bool on)
{
    if (on && !m_enabled)
        arm();
    m_enabled = on;
}

} // namespace tovrel::testing
