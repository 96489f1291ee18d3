// The window connected to the device simulator outside an update: data lines, the activity
// light, and the device going away.
#include "Devsim.h"
#include "E2eSupport.h"
#include "RigDriver.h"

#include <QStringList>

#include <algorithm>
#include <set>
#include <vector>

namespace tovrel::e2e {
namespace {

constexpr int kSeeTimeoutMs = 10000;
const QString kRed = QStringLiteral("FF0000");
const QString kGreen = QStringLiteral("00FF00");

struct DataCase {
    const char* label;
    QStringList lines;          // --data values, in devsim's escapes
    std::set<QString> shown;    // every text lblData must come to show, and nothing else
};

void PrintTo(const DataCase& c, std::ostream* os)
{
    *os << c.label;
}

class DeviceData : public ::testing::TestWithParam<DataCase> {};

TEST_P(DeviceData, EachLineShowsAsPlainTextAndEachChunkTogglesTheLight)
{
    const DataCase& c = GetParam();
    QStringList options{"--data-interval", "100", "--data-delay", "0"};
    for (const QString& line : c.lines)
        options << "--data" << line;
    Devsim device(options);
    RigDriver rig({{kDevicePortName, device.link()}});
    waitConnected(rig);

    std::set<QString> seen;
    std::set<QString> unexpected;
    std::vector<QString> fills;   // the light's colour, one entry per change observed
    rig.waitUntil(
        [&](const QJsonObject& s) {
            const QString text = textOf(s, "lblData");
            if (!text.isEmpty())
                (c.shown.count(text) ? seen : unexpected).insert(text);
            const QString fill = RigDriver::control(s, "Oval1").value("fill").toString();
            if (fills.empty() || fills.back() != fill)
                fills.push_back(fill);
            // Three colours observed in a row: it changed, and changed back.
            return !unexpected.empty() || (seen == c.shown && fills.size() >= 3);
        },
        kSeeTimeoutMs, QStringLiteral("every data line shown and the light toggled"));

    EXPECT_TRUE(unexpected.empty()) << "lblData showed " << QStringList(unexpected.begin(), unexpected.end())
                                                               .join(" | ")
                                                               .toStdString();
    for (const QString& fill : fills)
        EXPECT_TRUE(fill == kRed || fill == kGreen) << fill.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DeviceData,
    ::testing::Values(DataCase{"TwoLinesInTurn", {"T=21.5", "H=40"}, {"T=21.5", "H=40"}},
                      DataCase{"MarkupStaysText", {"<b>x</b> &amp; <i>"}, {"<b>x</b> &amp; <i>"}},
                      // An LF inside a line separates like a line end; control bytes are spelled out.
                      DataCase{"BreaksAndControlBytes", {"L1\\nL2\\x01\\x1b"}, {"L1 L2\\x01\\x1b"}}),
    [](const ::testing::TestParamInfo<DataCase>& info) { return info.param.label; });

TEST(DeviceDataInChunks, OnlyTheChunkHoldingTheCrIsShown)
{
    // Chunks 100 ms apart reach the window one by one. "HELLO\r" comes as "HEL" "LO\r" and shows
    // "LO"; "ABCDEF\r" as "ABC" "DEF" "\r" and shows nothing. The start of a line is not kept.
    Devsim device({"--data", "HELLO", "--data", "ABCDEF", "--chunk", "3", "--chunk-gap", "100",
                   "--data-interval", "150", "--data-delay", "0"});
    RigDriver rig({{kDevicePortName, device.link()}});
    waitConnected(rig);

    std::vector<QString> shown;   // lblData's text, one entry per change observed
    rig.waitUntil(
        [&](const QJsonObject& s) {
            const QString text = textOf(s, "lblData");
            if (shown.empty() || shown.back() != text)
                shown.push_back(text);
            const bool other = text != "" && text != "LO";
            return other || std::count(shown.begin(), shown.end(), QStringLiteral("LO")) >= 2;
        },
        kSeeTimeoutMs, QStringLiteral("\"LO\", then the empty line, then \"LO\" again"));

    // Two "LO" with nothing else allowed means the CR-only chunk cleared the text in between.
    for (const QString& text : shown)
        EXPECT_TRUE(text == "" || text == "LO") << "lblData showed '" << text.toStdString() << "'";
}

class DeviceUnpluggedWhileIdle : public ::testing::TestWithParam<bool> {};

TEST_P(DeviceUnpluggedWhileIdle, TheWindowStaysAliveQuietAndClosable)
{
    const bool kill = GetParam();
    Devsim device({"--data", "T=1", "--data-interval", "50", "--data-delay", "0"});
    RigDriver rig({{kDevicePortName, device.link()}});
    waitConnected(rig);
    rig.waitUntil([](const QJsonObject& s) { return textOf(s, "lblData") == "T=1"; }, kSeeTimeoutMs,
                  QStringLiteral("data from the device"));

    // The line hangs up under the window's open port; after SIGKILL a stale link stays behind.
    device.stop(kill);
    expectAliveQuietAndClosable(rig);
}

INSTANTIATE_TEST_SUITE_P(BySignal, DeviceUnpluggedWhileIdle, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Killed" : "Terminated";
                         });

// Started before the device is plugged in: the window notices the port when it comes, connects
// as at start, and the device's data shows, over the real serial port.
TEST(DevicePluggedInLater, IsConnectedByItselfAndItsDataShows)
{
    RigDriver rig;
    ASSERT_TRUE(textOf(rig.command(QStringLiteral("state"), kSeeTimeoutMs), "lblInfo").startsWith("Tovrel not dectected."));
    rig.wait(1500);
    Devsim device({"--data", "T=21"});
    const QJsonObject plugged = rig.command(QStringLiteral("plug ") + kDevicePortName + "=" + device.link(), kSeeTimeoutMs);
    ASSERT_TRUE(plugged.value(QStringLiteral("ok")).toBool());
    waitConnected(rig);
    rig.waitUntil([](const QJsonObject& s) { return textOf(s, "lblData") == "T=21"; }, kSeeTimeoutMs,
                  QStringLiteral("the device's data line"));
}

} // namespace
} // namespace tovrel::e2e
