// The serial service's line codes, translated where the window names them.
#include "ui/ServiceCodes.h"

#include <array>
#include <cstddef>

namespace tovrel {

namespace {

// A rate's code is its index here, so the order must not change: index 14 is 115200, the rate
// kDesignCodes selects.
constexpr std::array<int, 16> kRates = {300,   600,   1200,  1800,  2400,  3600,  4800,   7200,
                                        9600,  14400, 19200, 28800, 38400, 57600, 115200, 230400};
constexpr int kFewestDataBits = 5;
constexpr int kMostDataBits = 8;

// Gives the index of the first entry equal to the value, or -1. Value is deduced from both
// arguments, so the table's element type and the value's type must be the same.
template <typename Value, std::size_t N>
int codeOf(const std::array<Value, N>& table, Value value)
{
    for (std::size_t code = 0; code < N; ++code) {
        if (table[code] == value)
            return static_cast<int>(code);
    }
    return -1;
}

constexpr std::array<LineSettings::Parity, 3> kParities = {LineSettings::Parity::None, LineSettings::Parity::Odd,
                                                           LineSettings::Parity::Even};
constexpr std::array<LineSettings::StopBits, 3> kStops = {
    LineSettings::StopBits::One, LineSettings::StopBits::OneAndHalf, LineSettings::StopBits::Two};

} // namespace

int baudRateForCode(int code)
{
    // Checked before the cast, since a negative code would turn into a huge index.
    if (code < 0 || code >= static_cast<int>(kRates.size()))
        return 0;
    return kRates[static_cast<std::size_t>(code)];
}

int dataBitsForCode(int code)
{
    // The highest code is 8 - 5 = 3, so 3 gives 8 bits and 4 gives 0.
    if (code < 0 || code > kMostDataBits - kFewestDataBits)
        return 0;
    return kFewestDataBits + code;
}

LineSettings lineForCodes(const ServiceCodes& codes)
{
    LineSettings line;
    line.baud = baudRateForCode(codes.Baud);
    line.dataBits = dataBitsForCode(codes.Bits);
    // An unknown parity or stop code leaves the line unopenable too, rather than guessing one.
    const bool parityKnown = codes.Parity >= 0 && codes.Parity < static_cast<int>(kParities.size());
    const bool stopKnown = codes.Stop >= 0 && codes.Stop < static_cast<int>(kStops.size());
    if (!parityKnown || !stopKnown) {
        // The rate is cleared even if its own code was good; parity and stop bits keep the
        // defaults of LineSettings.
        line.baud = 0;
        return line;
    }
    line.parity = kParities[static_cast<std::size_t>(codes.Parity)];
    line.stopBits = kStops[static_cast<std::size_t>(codes.Stop)];
    return line;
}

// Searches the same tables the other way: 115200 baud, 8 data bits, no parity and one stop bit
// give 14, 3, 0, 0. A -1 from here, passed back to lineForCodes, gives a line with a rate or data
// bits of 0.
ServiceCodes codesForLine(const LineSettings& line)
{
    ServiceCodes codes;
    codes.Baud = codeOf(kRates, line.baud);
    codes.Bits = line.dataBits >= kFewestDataBits && line.dataBits <= kMostDataBits ? line.dataBits - kFewestDataBits
                                                                                     : -1;
    codes.Parity = codeOf(kParities, line.parity);
    codes.Stop = codeOf(kStops, line.stopBits);
    return codes;
}

} // namespace tovrel
