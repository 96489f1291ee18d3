#pragma once

#include "Clock.h"

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace devsim {

// One direction of the emulated serial line (--baud): when bytes put on it
// are through. With no baud rate every byte is through at once.
class Wire {
public:
    explicit Wire(std::chrono::nanoseconds byteTime = {}) : byteTime_(byteTime) {}

    bool emulated() const { return byteTime_.count() > 0; }

    // Puts `bytes` on the line back to back, starting at `from` or once the
    // bytes already on it are through, whichever is later; returns when the
    // last of them is through.
    TimePoint carry(TimePoint from, std::size_t bytes)
    {
        free_ = std::max(free_, from) + byteTime_ * static_cast<long long>(bytes);
        return free_;
    }

    TimePoint freeAt() const { return free_; }
    // When carry(from, bytes) would have them through, leaving the line as it is.
    TimePoint throughIf(TimePoint from, std::size_t bytes) const
    {
        return std::max(free_, from) + byteTime_ * static_cast<long long>(bytes);
    }

    // A run of bytes begins at `now` on a line that was idle until then.
    void resume(TimePoint now) { free_ = std::max(free_, now); }
    // How many more bytes of an unbroken run are through by `now`.
    std::size_t throughBy(TimePoint now) const
    {
        if (!emulated() || now <= free_)
            return 0;
        return static_cast<std::size_t>((now - free_) / byteTime_);
    }
    TimePoint nextThrough() const { return free_ + byteTime_; }

private:
    std::chrono::nanoseconds byteTime_;
    TimePoint free_{};
};

}  // namespace devsim
