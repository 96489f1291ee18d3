#pragma once

#include "platform/Desktop.h"
#include "platform/Serial.h"
#include "platform/Timer.h"

#include <memory>

namespace tovrel {

// What the window needs from the platform. The program passes the Qt services, tests pass fakes.
struct Services {
    SerialSystem* System = nullptr;
    std::unique_ptr<Serial> Serial1;
    TimerFactory* Timers = nullptr;
    Desktop* desktop = nullptr;
};

} // namespace tovrel
