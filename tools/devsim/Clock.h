#pragma once

#include <chrono>

namespace devsim {

// Everything the simulator schedules or reports is on this clock.
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

}  // namespace devsim
