// The rig's command protocol, the keyboard, closing, and connecting by hand.
#include "PtyPair.h"
#include "RigDriver.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <string>
#include <vector>

namespace tovrel::e2e {
namespace {

std::string focusOf(const QJsonObject& state)
{
    return state.value("focus").toString().toStdString();
}

QJsonArray messagesOf(const QJsonObject& state)
{
    return state.value("messages").toArray();
}

// Tabs until the control has focus; fails when it never gets it.
void focusOn(RigDriver& rig, const std::string& name)
{
    // Bounds the search, because a disabled control never gets the focus and Tab would go round
    // for ever.
    constexpr int kMostControls = 13;
    for (int i = 0; i < kMostControls && focusOf(rig.state()) != name; ++i)
        rig.key("Tab");
    // A fatal assertion returns from this helper only, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(focusOf(rig.state()), name);
}

// Three ports as a person may meet them; COM3 points where no device is.
struct ThreePorts {
    PtyPair usbSerial;
    PtyPair ttyS9;
    std::vector<RigPort> list() const
    {
        // The order here fixes the row numbers below.
        return {{"COM3", PtyPair::missingPath()}, {"usbserial-A1", usbSerial.path()}, {"ttyS9", ttyS9.path()}};
    }
};

// Rows of the listed ports count from 1: COM3 is 1 and ttyS9 is 3, which makes "pick 4" the first
// row past the end.
constexpr int kCom3Row = 1;
constexpr int kUsbSerialRow = 2;

TEST(RigProtocol, BadCommandsAnswerAnErrorAndChangeNothing)
{
    ThreePorts ports;
    RigDriver rig(ports.list());
    const QJsonObject before = rig.state();

    // Covers unknown words, missing or surplus arguments, values out of range, and names of no
    // known control or port. "STATE" and "key tab" show that case matters, and "click lblInfo"
    // names a control that exists but is no button.
    const char* const kBadCommands[] = {
        "frobnicate", "", "STATE", "state now", "close it", "quit later",
        "click", "click NoSuchButton", "click lblInfo",
        "pick", "pick 4", "pick -1", "pick two",
        "wait", "wait -5", "wait soon",
        "key", "key F1", "key tab",
        "answer", "answer maybe", "answer YES",
        "plug", "plug NAME", "plug =/dev/null", "plug NAME=", "unplug", "unplug NoSuchPort",
        "until", "until NoSuchControl text", "queued now",
    };
    for (const char* line : kBadCommands) {
        const QJsonObject reply = rig.command(line);
        // Compared as text because a missing "ok" prints as null, whereas toBool would read it as
        // false and let it pass.
        EXPECT_EQ(jsonText(reply.value("ok")), "false") << "'" << line << "' -> " << jsonText(reply);
        EXPECT_FALSE(reply.value("error").toString().isEmpty()) << "'" << line << "' -> " << jsonText(reply);
    }

    const QJsonObject after = rig.state();
    // Compares the entire state, so a side effect of a refused command shows up in whichever
    // member it touched.
    EXPECT_EQ(jsonText(after), jsonText(before));
}

TEST(RigProtocol, UntilAnswersOnceTheControlShowsTheTextAndQueuedAnswersAlone)
{
    PtyPair device;
    RigDriver rig({{"usbserial-A1", device.path()}});
    // With a single port the window connects without a click, so waiting is enough.
    rig.waitUntil([](const QJsonObject& s) { return RigDriver::value(s, "serial", "open").toBool(); }, 5000);
    // Sent with command, as expectOk would reject the extra "queued" member.
    EXPECT_EQ(jsonText(rig.command("queued")), R"({"ok":true,"queued":0})");

    // Shown 50 ms after it arrives: the reply waits for it, whatever else the loop does meanwhile.
    device.write("T=21.5 C\r");
    // The carriage return ends the line on the wire and is not part of the text shown.
    EXPECT_EQ(jsonText(rig.command("until lblData T=21.5 C")), R"({"ok":true})");
    EXPECT_EQ(RigDriver::control(rig.state(), "lblData").value("text").toString(), "T=21.5 C");
    // Already so: at once.
    EXPECT_EQ(jsonText(rig.command("until lblData T=21.5 C")), R"({"ok":true})");
}

TEST(RigProtocol, QuitOrEndOfInputEndsTheRigWithExitCodeZero)
{
    struct Ending {
        const char* how;
        // A pointer to member lets both endings go through the same checks.
        int (RigDriver::*end)();
    };
    for (const Ending& ending : {Ending{"quit", &RigDriver::quit}, Ending{"end of input", &RigDriver::closeInput}}) {
        RigDriver rig;
        // The answer is not used; it proves that the rig is up and serving commands before it is
        // told to end.
        rig.state();
        // The inner parentheses are needed, since a call binds more tightly than the .* operator.
        EXPECT_EQ((rig.*ending.end)(), 0) << ending.how << "\n" << rig.standardError().toStdString();
        EXPECT_FALSE(rig.isRunning()) << ending.how;
    }
}

TEST(RigKeyboard, TabAndBacktabCycleThroughTheEnabledControlsOnly)
{
    ThreePorts ports;
    RigDriver rig(ports.list());
    rig.pick(kCom3Row);
    const QJsonObject start = rig.state();
    // These three checks secure the premise of the cycle below: one more enabled control would add
    // a stop to it.
    ASSERT_TRUE(RigDriver::control(start, "btnConnect").value("enabled").toBool());
    ASSERT_FALSE(RigDriver::control(start, "btnUpdate").value("enabled").toBool());
    ASSERT_FALSE(RigDriver::control(start, "cmdBrowse").value("enabled").toBool());

    const std::vector<std::string> cycle{"PUPorts", "btnConnect", "btnClose"};
    const auto found = std::find(cycle.begin(), cycle.end(), focusOf(start));
    ASSERT_NE(found, cycle.end()) << "focus starts on " << focusOf(start);
    // Starts from wherever the focus is, so the test does not depend on which control has it
    // first.
    size_t at = static_cast<size_t>(found - cycle.begin());

    // Four steps round three controls are sure to wrap: from index 1, Tab visits 2, 0, 1 and 2.
    for (int step = 0; step < 4; ++step) {
        rig.key("Tab");
        at = (at + 1) % cycle.size();
        EXPECT_EQ(focusOf(rig.state()), cycle[at]) << "Tab " << step + 1;
    }
    for (int step = 0; step < 4; ++step) {
        rig.key("Backtab");
        // Adding the size first keeps the unsigned index from going below zero: from 0 it is (0 +
        // 3 - 1) % 3 = 2.
        at = (at + cycle.size() - 1) % cycle.size();
        EXPECT_EQ(focusOf(rig.state()), cycle[at]) << "Backtab " << step + 1;
    }
}

TEST(RigKeyboard, ReturnAndEscapeOnAFocusedButtonPressNothing)
{
    ThreePorts ports;
    RigDriver rig(ports.list());
    // Pressing Connect for COM3 would show a message: its device is missing.
    rig.pick(kCom3Row);

    for (const char* button : {"btnConnect", "btnClose"}) {
        ASSERT_NO_FATAL_FAILURE(focusOn(rig, button));
        rig.key("Return");
        rig.key("Escape");
        const QJsonObject state = rig.state();
        // Each button has its own telltale: Connect would leave a message here, and Close would
        // hide the window, which the next check sees.
        EXPECT_EQ(jsonText(messagesOf(state)), "[]") << button;
        EXPECT_TRUE(RigDriver::value(state, "window", "visible").toBool()) << button;
        EXPECT_FALSE(RigDriver::value(state, "serial", "open").toBool()) << button;
        EXPECT_EQ(focusOf(state), button);
    }
}

TEST(RigWindow, ClosingHidesTheWindowAndTheRigStillAnswers)
{
    // The command and the button must have the same effect, each tried on a fresh rig.
    for (const char* how : {"close", "click btnClose"}) {
        RigDriver rig;
        rig.expectOk(how);
        const QJsonObject state = rig.state();
        EXPECT_FALSE(RigDriver::value(state, "window", "visible").toBool()) << how;
        // The expected text carries its quotes because jsonText writes a string as JSON.
        EXPECT_EQ(jsonText(RigDriver::value(state, "window", "title")), "\"Tovrel Utility\"") << how;
        // Closing only hides the window, so the process still has to be ended, and must end
        // normally.
        EXPECT_EQ(rig.quit(), 0) << how;
    }
}

TEST(RigManualConnect, MissingDeviceReportsItsErrorAndPresentDeviceOpens)
{
    ThreePorts ports;
    RigDriver rig(ports.list());

    rig.pick(kCom3Row);
    rig.click("btnConnect");
    QJsonObject state = rig.state();
    const QJsonArray messages = messagesOf(state);
    ASSERT_EQ(messages.size(), 1) << jsonText(messages);
    // Wants an error number, a blank line, then a sentence with a capital and a full stop. The dot
    // does not match a newline, so that sentence has to stay on one line.
    static const QRegularExpression kComPortError(
        QStringLiteral("^There is an issue with the com port error: [0-9]+\n\n[A-Z].+\\.$"));
    EXPECT_TRUE(kComPortError.match(messages[0].toString()).hasMatch()) << jsonText(messages);
    EXPECT_FALSE(RigDriver::value(state, "serial", "open").toBool());
    EXPECT_FALSE(RigDriver::control(state, "cmdBrowse").value("enabled").toBool());

    // The same window goes on to another port, so a failed attempt must not stand in the way of
    // the next.
    rig.pick(kUsbSerialRow);
    rig.click("btnConnect");
    state = rig.state();
    EXPECT_TRUE(containsJson(state, {{"serial", QJsonObject{{"open", true}, {"port", "usbserial-A1"}}}}));
    EXPECT_TRUE(RigDriver::control(state, "cmdBrowse").value("enabled").toBool());
    // The state keeps the earlier message, so the list is compared with its former content and not
    // with an empty one.
    EXPECT_EQ(jsonText(messagesOf(state)), jsonText(messages)) << "no new message expected";
}

} // namespace
} // namespace tovrel::e2e
