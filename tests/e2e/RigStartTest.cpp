// The window as it opens, on the real Qt services, for each way the port search can turn out.
#include "PtyPair.h"
#include "RigDriver.h"

#include <QJsonArray>

#include <memory>

namespace tovrel::e2e {
namespace {

// The same two sizes serve as the expected width and height and as the basis of the expected
// position, so a change here moves both checks together.
constexpr int kContentWidth = 600;
constexpr int kContentHeight = 252;
// Compared exactly with the text of lblInfo, so it has to match the window character for
// character.
const QString kNotDetected =
    QStringLiteral("Tovrel not dectected. Check your computer's com port settings and try again.");

// One row of expected geometry and flags, turned into a JSON object by designedControls(). Null
// and "" differ in text: null leaves the text unchecked, while "" demands an empty one, as for
// lblFileName.
struct ControlDesign {
    const char* name;
    int x, y, width, height;
    bool enabled, visible;
    const char* text;   // null: depends on the ports found, or the control shows none
};

// The window's design before the port search touches it.
constexpr ControlDesign kDesign[] = {
    {"GBComms", 20, 20, 202, 144, true, true, "Comms"},
    {"PUPorts", 38, 44, 106, 22, false, true, "SELECT PORT"},
    {"btnConnect", 38, 78, 80, 22, false, true, "Connect"},
    {"Oval1", 130, 78, 20, 20, true, true, nullptr},
    {"GBOps", 234, 20, 346, 144, true, true, "Update"},
    {"btnUpdate", 242, 83, 80, 22, false, true, "Update"},
    {"cmdBrowse", 242, 51, 80, 20, false, true, "Browse"},
    {"lblInfo", 242, 117, 318, 40, true, true, nullptr},
    {"ProgressBar1", 334, 85, 226, 20, true, false, nullptr},
    {"lblFileName", 334, 51, 226, 20, true, true, ""},
    {"lblData", 20, 176, 382, 20, true, true, ""},
    {"Listbox1", 20, 200, 197, 25, true, false, nullptr},
    {"btnClose", 500, 210, 80, 22, true, true, "&Close"},
};

// Members of changes replace those of base; objects in both are merged member by member.
QJsonObject merged(QJsonObject base, const QJsonObject& changes)
{
    // base is a copy, so writing to it disturbs neither the caller's object nor this iteration
    // over changes. A key that base lacks reads as undefined, not as an object, and is simply
    // added.
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        const QJsonValue old = base.value(it.key());
        // Only a pair of objects recurses; arrays are replaced whole. Merging {"PUPorts":
        // {"enabled": true}} into the design keeps x at 38 and the rest, but a new "rows" array
        // takes the place of ["SELECT PORT"] instead of extending it.
        base.insert(it.key(), old.isObject() && it.value().isObject()
                                  ? QJsonValue(merged(old.toObject(), it.value().toObject()))
                                  : QJsonValue(it.value()));
    }
    return base;
}

// Builds the expectation in two steps: the members all controls share come from kDesign, then
// those that only some controls have are merged in by name. A misspelt name there would add a new
// control to the expectation instead of extending one.
QJsonObject designedControls()
{
    QJsonObject controls;
    for (const ControlDesign& d : kDesign) {
        QJsonObject control{{"x", d.x},           {"y", d.y},
                            {"width", d.width},   {"height", d.height},
                            {"enabled", d.enabled}, {"visible", d.visible}};
        // Tests the pointer, not the length, so "" is still inserted. With a null the member is
        // absent, and containsJson() compares only the members it is given.
        if (d.text)
            control.insert("text", d.text);
        controls.insert(d.name, control);
    }
    return merged(controls, {
        {"PUPorts", QJsonObject{{"rows", QJsonArray{"SELECT PORT"}}, {"selected", 0}}},
        {"Oval1", QJsonObject{{"fill", "FF0000"}}},
        {"ProgressBar1", QJsonObject{{"value", 0}, {"maximum", 100}}},
        {"Listbox1", QJsonObject{{"rows", 0}}},
    });
}

// Expected unchanged in every start case, including the one that connects by itself: opening a
// port must not begin an update. UpdateFileName is a JSON null, which is a different value from
// "".
const QJsonObject kDesignedProperties{
    {"inbuff", ""},      {"OutString", ""},   {"UpdateFileName", QJsonValue::Null},
    {"UpdateFileRowCount", 0}, {"SendFileRow", 0}, {"FLASHUPDATE", false},
    {"inpkt", ""},       {"inData", ""},      {"READINGDATA", false},
};

// Also the same for every case, so finding or opening a port must leave TimerSendFile and
// TimerReadDravinePacket off, and TimerSendLine on.
const QJsonObject kDesignedTimers{
    {"TimerSendFile", QJsonObject{{"mode", 2}, {"period", 1}, {"enabled", false}}},
    {"TimerSendLine", QJsonObject{{"mode", 2}, {"period", 1000}, {"enabled", true}}},
    {"TimerReadDravinePacket", QJsonObject{{"mode", 2}, {"period", 50}, {"enabled", false}}},
};

// Each case's serial members are merged over these, so the line settings are checked even when no
// port is open or assigned.
const QJsonObject kDesignedLine{{"baud", 14}, {"bits", 3}, {"parity", 0}, {"stop", 0}};

enum class PortKind { Pty, Missing };

struct PortSetup {
    const char* name;
    PortKind kind;
};

// One outcome of the port search. The order of ports matters: row 0 of PUPorts is "SELECT PORT",
// so the first port is row 1, the second row 2.
struct StartCase {
    const char* label;
    std::vector<PortSetup> ports;
    QJsonObject serial;     // on top of the designed line settings
    // Members left out here are still checked against the design. NoPort names only lblInfo, so
    // PUPorts must still be disabled, with its single row.
    QJsonObject controls;   // members that differ from the design, or that the search decides
};

std::vector<StartCase> startCases()
{
    // The explicit null demands that no port is assigned. OnePortThatCannotOpen gives no "port"
    // member instead, which leaves the assignment unchecked.
    const QJsonObject closedAndUnassigned{{"open", false}, {"port", QJsonValue::Null}};
    return {
        {"NoPort",
         {},
         closedAndUnassigned,
         {{"lblInfo", QJsonObject{{"text", kNotDetected}}}}},
        {"OnePortConnectsByItself",
         {{"ttyUSB7", PortKind::Pty}},
         {{"open", true}, {"port", "ttyUSB7"}},
         {{"lblInfo", QJsonObject{{"text", "Connected to Tovrel on port: ttyUSB7"}}},
          {"cmdBrowse", QJsonObject{{"enabled", true}}},
          {"PUPorts", QJsonObject{{"enabled", false},
                                  {"rows", QJsonArray{"SELECT PORT", "ttyUSB7"}},
                                  {"selected", 0},
                                  {"text", "SELECT PORT"}}}}},
        {"OnePortThatCannotOpen",
         {{"ttyUSB7", PortKind::Missing}},
         {{"open", false}},
         // Never a dead end: why, with its fix, and the port ready for another Connect.
         {{"lblInfo", QJsonObject{{"text", "Could not open port ttyUSB7: no such device. "
                                           "Plug the device in, then press Connect."}}},
          {"btnConnect", QJsonObject{{"enabled", true}}},
          {"PUPorts", QJsonObject{{"enabled", true},
                                  {"rows", QJsonArray{"SELECT PORT", "ttyUSB7"}},
                                  {"selected", 1},
                                  {"text", "ttyUSB7"}}}}},
        // A bench PC's built-in port is offered, not taken for the device.
        {"OnePortThatDoesNotLookLikeTheDevice",
         {{"ttyS9", PortKind::Pty}},
         {{"open", false}, {"port", "ttyS9"}},
         {{"lblInfo", QJsonObject{{"text", "One port was found, ttyS9, and it does not look like a Tovrel adapter. "
                                           "Press Connect to use it anyway."}}},
          {"btnConnect", QJsonObject{{"enabled", true}}},
          {"PUPorts", QJsonObject{{"enabled", true},
                                  {"rows", QJsonArray{"SELECT PORT", "ttyS9"}},
                                  {"selected", 1},
                                  {"text", "ttyS9"}}}}},
        {"ThreePortsLetThePersonChoose",
         {{"COM3", PortKind::Pty}, {"usbserial-A1", PortKind::Pty}, {"ttyS9", PortKind::Pty}},
         closedAndUnassigned,
         {{"lblInfo", QJsonObject{{"text", "Choose the device's port and press Connect."}}},
          {"PUPorts", QJsonObject{{"enabled", true},
                                  {"rows", QJsonArray{"SELECT PORT", "COM3", "usbserial-A1", "ttyS9"}},
                                  {"selected", 0},
                                  {"text", "SELECT PORT"}}}}},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StartCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << c.label;
}

class RigStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(RigStart, WindowMatchesItsDesignAndThePortsFound)
{
    const StartCase& c = GetParam();
    // Declared before rig and therefore destroyed after it, so the terminals outlive the process
    // that opens them. PtyPair can be neither copied nor moved, hence the pointers, which the
    // vector can move as it grows.
    std::vector<std::unique_ptr<PtyPair>> devices;
    std::vector<RigPort> ports;
    for (const PortSetup& setup : c.ports) {
        if (setup.kind == PortKind::Pty) {
            devices.push_back(std::make_unique<PtyPair>());
            ports.push_back({setup.name, devices.back()->path()});
        } else {
            // No PtyPair is kept for this port, since there is no device behind the path.
            ports.push_back({setup.name, PtyPair::missingPath()});
        }
    }
    RigDriver rig(ports);
    // Read once, without polling: the first reply must already show how the port search ended.
    const QJsonObject state = rig.state();

    // The design goes first and the case second, because the second argument wins where both name
    // a member.
    const QJsonObject controls = merged(designedControls(), c.controls);
    const QJsonObject serial = merged(kDesignedLine, c.serial);

    // Each section is a separate EXPECT, so one mismatch does not hide those in the others.
    EXPECT_TRUE(containsJson(state, {{"controls", controls}}));
    EXPECT_TRUE(containsJson(state, {{"properties", kDesignedProperties}}));
    EXPECT_TRUE(containsJson(state, {{"timers", kDesignedTimers}}));
    EXPECT_TRUE(containsJson(state, {{"serial", serial}}));
    // Holds for the port that cannot open too: its reason is expected in lblInfo, not as a
    // message.
    EXPECT_EQ(jsonText(state.value("messages")), "[]");

    // Centred on the screen's available size, truncated towards zero.
    const double availableWidth = RigDriver::value(state, "screen", "available_width").toDouble();
    const double availableHeight = RigDriver::value(state, "screen", "available_height").toDouble();
    // An absent size reads as 0 and would give a meaningless expected position of -300, -126, so
    // the test stops here instead.
    ASSERT_GT(availableWidth, 0.0);
    ASSERT_GT(availableHeight, 0.0);
    // For an available area of 801 by 601, x is 400.5 - 300 = 100.5, cut to 100, and y is 300.5 -
    // 126 = 174.5, cut to 174. The cast differs from rounding down only below zero: a width of 597
    // gives -1.5, which becomes -1, not -2.
    const QJsonObject window{
        {"title", "Tovrel Utility"},
        {"width", kContentWidth},
        {"height", kContentHeight},
        {"x", static_cast<int>(availableWidth / 2.0 - kContentWidth / 2.0)},
        {"y", static_cast<int>(availableHeight / 2.0 - kContentHeight / 2.0)},
        {"visible", true},
    };
    EXPECT_TRUE(containsJson(state, {{"window", window}}));
}

// The label becomes the last part of the test's name, so labels must be unique and made of
// characters GoogleTest accepts there: no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(PortsFound, RigStart, ::testing::ValuesIn(startCases()),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.label; });

} // namespace
} // namespace tovrel::e2e
