#pragma once

#include "platform/Serial.h"

namespace tovrel {

// The serial service's integer codes for a line, as the window's design and Connect name them:
// Baud 0..15 for 300..230400 baud, Bits 0..3 for 5..8 data bits, Parity 0 none, 1 odd, 2 even,
// Stop 0 one, 1 one and a half, 2 two stop bits.
struct ServiceCodes {
    int Baud = 0;
    int Bits = 0;
    int Parity = 0;
    int Stop = 0;
};

// The window's design values, which Connect sets again (Baud, Parity and Bits): the device's
// 115200 baud, 8 data bits, no parity, 1 stop bit.
constexpr ServiceCodes kDesignCodes{14, 3, 0, 0};

// The line `codes` select. A code the service does not have selects no rate or no data bits, so
// an open with it is refused as settings the port does not take.
LineSettings lineForCodes(const ServiceCodes& codes);
// The codes that select `line`; -1 for a setting no code names.
ServiceCodes codesForLine(const LineSettings& line);

int baudRateForCode(int code);   // 0..15 -> 300 .. 230400; 0 for an unknown code
int dataBitsForCode(int code);   // 0..3 -> 5..8; 0 for an unknown code

} // namespace tovrel
