#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tovrel {

// A window timer: mode 0 off, 1 single, 2 multiple; period in ms.
class Timer {
public:
    static constexpr int kModeOff = 0;
    static constexpr int kModeSingle = 1;
    static constexpr int kModeMultiple = 2;

    virtual ~Timer() = default;

    virtual int Mode() const = 0;
    virtual void setMode(int mode) = 0;
    virtual int Period() const = 0;
    // On a running timer the countdown starts again with the new period.
    virtual void setPeriod(int ms) = 0;
    virtual bool Enabled() const = 0;
    // true on a stopped timer starts a full period; true on a running one leaves its countdown alone.
    virtual void setEnabled(bool on) = 0;

    // A fresh countdown of `ms`, whether the timer ran or not: the clock is read once for it.
    void start(int ms)
    {
        setEnabled(false);
        setPeriod(ms);
        setEnabled(true);
    }
    void stop() { setEnabled(false); }

    std::function<void()> Action;
};

// What a timer is set to, as a face shows it.
struct TimerState {
    int mode = Timer::kModeOff;
    int periodMs = 0;
    bool enabled = false;

    static TimerState of(const Timer& timer) { return {timer.Mode(), timer.Period(), timer.Enabled()}; }
};

class TimerFactory {
public:
    virtual ~TimerFactory() = default;
    // The timer runs from creation (Enabled true), as the window's design timers do.
    virtual std::unique_ptr<Timer> createTimer(int mode, int periodMs) = 0;
    // Milliseconds on the timers' own clock, which only ever goes forward.
    virtual std::int64_t nowMs() const = 0;
};

} // namespace tovrel
