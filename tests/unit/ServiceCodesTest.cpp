// The serial service's integer line codes, where the window names them: what each selects, back
// again for what the window shows, and a code the service does not have refused by the port.
#include "fakes/FakeSerial.h"
#include "ui/ServiceCodes.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrel::testing {
namespace {

TEST(SerialCodes, BaudAndDataBitsTables)
{
    const int rates[] = {300,   600,   1200,  1800,  2400,  3600,  4800,   7200,
                         9600,  14400, 19200, 28800, 38400, 57600, 115200, 230400};
    for (int code = 0; code < 16; ++code)
        EXPECT_EQ(baudRateForCode(code), rates[code]) << "code " << code;
    EXPECT_EQ(baudRateForCode(-1), 0);
    EXPECT_EQ(baudRateForCode(16), 0);
    for (int code = 0; code < 4; ++code)
        EXPECT_EQ(dataBitsForCode(code), 5 + code);
    EXPECT_EQ(dataBitsForCode(4), 0);
}

struct CodeCase {
    const char* name;
    ServiceCodes codes;
    LineSettings line;
    // The port can be opened with it.
    bool opens;
};

void PrintTo(const CodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class CodesSelect : public ::testing::TestWithParam<CodeCase> {};

TEST_P(CodesSelect, TheLineTheServiceWouldOpen)
{
    const CodeCase& c = GetParam();
    const LineSettings line = lineForCodes(c.codes);
    EXPECT_EQ(line.supported(), c.opens);
    if (!c.opens)
        return;
    EXPECT_EQ(line.baud, c.line.baud);
    EXPECT_EQ(line.dataBits, c.line.dataBits);
    EXPECT_EQ(line.parity, c.line.parity);
    EXPECT_EQ(line.stopBits, c.line.stopBits);
    // And the window reads the same codes back from the port's line.
    const ServiceCodes back = codesForLine(line);
    EXPECT_EQ(back.Baud, c.codes.Baud);
    EXPECT_EQ(back.Bits, c.codes.Bits);
    EXPECT_EQ(back.Parity, c.codes.Parity);
    EXPECT_EQ(back.Stop, c.codes.Stop);
}

using P = LineSettings::Parity;
using S = LineSettings::StopBits;

INSTANTIATE_TEST_SUITE_P(
    Codes, CodesSelect,
    ::testing::Values(CodeCase{"design", {14, 3, 0, 0}, {115200, 8, P::None, S::One}, true},
                      CodeCase{"slowest_odd_two_stops", {0, 0, 1, 2}, {300, 5, P::Odd, S::Two}, true},
                      CodeCase{"fastest_even_one_and_a_half", {15, 2, 2, 1}, {230400, 7, P::Even, S::OneAndHalf},
                               true},
                      CodeCase{"unknown_baud", {16, 3, 0, 0}, {}, false},
                      CodeCase{"negative_baud", {-1, 3, 0, 0}, {}, false},
                      CodeCase{"unknown_bits", {14, 4, 0, 0}, {}, false},
                      CodeCase{"unknown_parity", {14, 3, 3, 0}, {}, false},
                      CodeCase{"unknown_stop", {14, 3, 0, 3}, {}, false}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

TEST(SerialCodes, ALineNoCodeNamesReadsAsMinusOne)
{
    const ServiceCodes codes = codesForLine(LineSettings{250000, 9, P::None, S::One});
    EXPECT_EQ(codes.Baud, -1);
    EXPECT_EQ(codes.Bits, -1);
    EXPECT_EQ(codes.Parity, 0);
    EXPECT_EQ(codes.Stop, 0);
}

// The fake port, as the real one, refuses settings it cannot take before it tries the device.
TEST(SerialCodes, AnUnknownCodeIsRefusedByThePortAsUnsupportedSettings)
{
    FakeSerial serial;
    serial.setSerialPort(SerialPort{QStringLiteral("ttyUSB0"), QStringLiteral("/dev/ttyUSB0")});
    serial.line = lineForCodes({16, 3, 0, 0});
    EXPECT_FALSE(serial.Open());
    EXPECT_EQ(serial.LastErrorCode(), kSerialUnsupportedSettings);
    EXPECT_FALSE(serial.IsOpen());
    serial.line = lineForCodes(kDesignCodes);
    EXPECT_TRUE(serial.Open());
}

} // namespace
} // namespace tovrel::testing
