#pragma once

#include "platform/Serial.h"

// The device's line: 115200 baud, 8 data bits, no parity, one stop bit, and the same line in
// numbers and words for what a person or a program reads of it (help, the manual page, `ports`);
// no flow control of any kind.
namespace tovrel::line {

constexpr int kBaudRate = 115200;
constexpr int kDataBits = 8;
constexpr int kStopBits = 1;
constexpr LineSettings kDeviceLine{kBaudRate, kDataBits, LineSettings::Parity::None, LineSettings::StopBits::One};
constexpr const char* kLineSettingsText = "115200 baud, 8 data bits, no parity, 1 stop bit, no flow control";

} // namespace tovrel::line
