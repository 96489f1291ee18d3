// What the user is told when the device goes, when its port will not open, and when the program
// is stopped by a signal: never a grey window that says nothing, never a line after the end.
#include "Devsim.h"
#include "E2eSupport.h"
#include "PtyPair.h"
#include "RigDriver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QTemporaryDir>

#include <csignal>
#include <optional>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace tovrel::e2e {
namespace {

constexpr int kCompleteTimeoutMs = 30000;
constexpr int kSeeTimeoutMs = 10000;

// Two ports: the simulator first, then a pseudo-terminal that is no device.
struct LossCase {
    const char* label;
    bool twoPorts;
};

void PrintTo(const LossCase& c, std::ostream* os)
{
    *os << c.label;
}

class DeviceGoneMidUpdate : public ::testing::TestWithParam<LossCase> {};

TEST_P(DeviceGoneMidUpdate, IsSaidAndAnUpdateAfterReconnectingStartsFromTheTop)
{
    std::vector<QByteArray> lines = hexRecords(6);
    lines.push_back(kEndMark);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("firmware.HEX"));
    writeFile(file, joinLines(lines, "\r\n"));

    Devsim first({"--unplug-after-lines", "3"});
    PtyPair other;
    std::vector<RigPort> ports{{kDevicePortName, first.link()}};
    if (GetParam().twoPorts)
        ports.push_back({QStringLiteral("ttyS9"), other.path()});
    RigDriver rig(ports);
    if (GetParam().twoPorts) {
        rig.pick(1);
        rig.click("btnConnect");
        rig.waitUntil([](const QJsonObject& s) { return RigDriver::value(s, "serial", "open").toBool(); }, kSeeTimeoutMs,
                      QStringLiteral("the device's port open"));
    } else {
        waitConnected(rig);
    }
    rig.answerFile(file);
    rig.click("cmdBrowse");
    rig.click("btnUpdate");
    ASSERT_TRUE(first.waitForExit(kCompleteTimeoutMs)) << "the device never received line 3";

    const QJsonObject lost = rig.waitUntil(
        [](const QJsonObject& s) { return textOf(s, "lblInfo").startsWith("Tovrel disconnected"); }, kSeeTimeoutMs,
        QStringLiteral("the window to say the device went"));
    EXPECT_EQ(textOf(lost, "lblInfo"), QStringLiteral("Tovrel disconnected from port %1 at line 3 of 6. "
                                                      "The device needs the update again: connect and press Update.")
                                           .arg(kDevicePortName));
    EXPECT_TRUE(containsJson(lost, {{"properties", QJsonObject{{"FLASHUPDATE", false}}},
                                    {"serial", QJsonObject{{"open", false}}}}));
    EXPECT_TRUE(containsJson(lost, {{"controls", QJsonObject{{"btnUpdate", QJsonObject{{"enabled", false}}},
                                                             {"cmdBrowse", QJsonObject{{"enabled", false}}},
                                                             {"btnConnect", QJsonObject{{"enabled", true}}},
                                                             {"ProgressBar1", QJsonObject{{"visible", false}}},
                                                             {"PUPorts", QJsonObject{{"enabled", true},
                                                                                     {"text", kDevicePortName}}}}}}));
    EXPECT_EQ(jsonText(lost.value("messages")), "[]");

    // The device comes back where it was; Connect, then Update sends it all from the top.
    Devsim again({}, first.link());
    rig.click("btnConnect");
    const QJsonObject back = rig.state();
    EXPECT_EQ(textOf(back, "lblInfo"), QStringLiteral("Connected to Tovrel on port: ") + kDevicePortName);
    EXPECT_TRUE(RigDriver::control(back, "btnUpdate").value("enabled").toBool());
    rig.click("btnUpdate");
    EXPECT_EQ(textOf(waitUpdateComplete(rig, kCompleteTimeoutMs), "lblInfo"), kUpdateComplete);
    const std::vector<QByteArray> sent = firstOf(lines, 6);
    EXPECT_EQ(again.waitForAccepted(withCr(sent).size(), kSeeTimeoutMs), withCr(sent));
    const std::vector<DevsimEntry> seen = again.record();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().kind, DevsimEntry::Kind::Start);
}

INSTANTIATE_TEST_SUITE_P(Ports, DeviceGoneMidUpdate,
                         ::testing::Values(LossCase{"OnePort", false}, LossCase{"TwoPorts", true}),
                         [](const ::testing::TestParamInfo<LossCase>& info) { return info.param.label; });

TEST(PortHeldByAnotherInstance, TheWindowSaysWhyAndConnectWorksOnceItIsFree)
{
    Devsim device;
    std::optional<RigDriver> holder(std::in_place, std::vector<RigPort>{{kDevicePortName, device.link()}});
    waitConnected(*holder);

    RigDriver rig({{kDevicePortName, device.link()}});
    const QJsonObject refused = rig.state();
    EXPECT_EQ(textOf(refused, "lblInfo"),
              QStringLiteral("Could not open port %1: busy: held by another program. Close the other program that "
                             "has the port open, then press Connect.")
                  .arg(kDevicePortName));
    EXPECT_TRUE(containsJson(refused, {{"controls", QJsonObject{{"btnConnect", QJsonObject{{"enabled", true}}},
                                                                {"PUPorts", QJsonObject{{"enabled", true}}}}}}));

    EXPECT_EQ(holder->quit(), 0);
    holder.reset();
    rig.click("btnConnect");
    const QJsonObject connected = rig.state();
    EXPECT_TRUE(RigDriver::value(connected, "serial", "open").toBool());
    EXPECT_TRUE(RigDriver::control(connected, "cmdBrowse").value("enabled").toBool());
    EXPECT_EQ(textOf(connected, "lblInfo"), QStringLiteral("Connected to Tovrel on port: ") + kDevicePortName);
}

// The line settings as the system holds them, read through the link.
std::optional<termios> lineSettings(const QString& link)
{
    const int fd = ::open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    termios settings{};
    const bool ok = ::tcgetattr(fd, &settings) == 0;
    ::close(fd);
    return ok ? std::optional<termios>(settings) : std::nullopt;
}

class StoppedBySignal : public ::testing::TestWithParam<int> {};

TEST_P(StoppedBySignal, MidUpdateClosesAsCloseDoesAndNothingMoreIsSent)
{
    std::vector<QByteArray> lines = hexRecords(20);
    lines.push_back(kEndMark);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("firmware.HEX"));
    writeFile(file, joinLines(lines, "\r\n"));
    Devsim device({"--default", "delay:300"});
    // The settings before the window opened the line, which its close must put back.
    const std::optional<termios> before = lineSettings(device.link());
    ASSERT_TRUE(before.has_value());

    RigDriver rig({{kDevicePortName, device.link()}});
    waitConnected(rig);
    rig.answerFile(file);
    rig.click("cmdBrowse");
    rig.click("btnUpdate");
    const QDeadlineTimer deadline(kCompleteTimeoutMs);
    while (device.receivedLines().size() < 2 && !deadline.hasExpired())
        QThread::msleep(20);
    ASSERT_GE(device.receivedLines().size(), 2u);

    EXPECT_EQ(rig.signal(GetParam()), 0);
    const size_t received = device.receivedLines().size();
    // Whoever started it from a terminal is told the device was left part-way, in the command
    // line's words.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("tovrel-utility: stopped by SIG(TERM|INT|HUP) at line \\d+ of 20; "
                                                  "the device needs the update again\n"))
                    .match(rig.standardError())
                    .hasMatch())
        << rig.standardError().toStdString();
    QThread::msleep(1500);   // past the resend second and the next line's pacing
    EXPECT_EQ(device.receivedLines().size(), received);
    const std::optional<termios> after = lineSettings(device.link());
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->c_cflag, before->c_cflag);
    EXPECT_EQ(after->c_iflag, before->c_iflag);
    EXPECT_EQ(after->c_lflag, before->c_lflag);
    EXPECT_EQ(::cfgetospeed(&*after), ::cfgetospeed(&*before));
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedBySignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? "Term" : info.param == SIGINT ? "Int" : "Hup";
                         });

// In the start delay no line has gone: the sentence says the update had not begun.
TEST(StoppedBySignalBeforeTheFirstLine, SaysBeforeTheFirstLine)
{
    std::vector<QByteArray> lines = hexRecords(3);
    lines.push_back(kEndMark);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("firmware.HEX"));
    writeFile(file, joinLines(lines, "\r\n"));
    Devsim device;
    RigDriver rig({{kDevicePortName, device.link()}});
    waitConnected(rig);
    rig.answerFile(file);
    rig.click("cmdBrowse");
    rig.click("btnUpdate");
    EXPECT_EQ(rig.signal(SIGTERM), 0);
    // A machine too loaded to signal within the 2 s delay has sent the first line: then its number.
    const QString said = rig.standardError();
    if (device.receivedLines().empty())
        EXPECT_TRUE(said.contains(QLatin1String("tovrel-utility: stopped by SIGTERM before the first line; the "
                                                "device needs the update again\n")))
            << said.toStdString();
    else
        EXPECT_TRUE(said.contains(QLatin1String("tovrel-utility: stopped by SIGTERM at line 1 of 3; ")))
            << said.toStdString();
    EXPECT_FALSE(said.contains(QLatin1String("at line 0"))) << said.toStdString();
}

// ---- Answers pair with the copies written, against a device that checks what it accepts -------

// A device slower than the resend second, which refuses a line once: every line goes twice, both
// copies are answered after the device's real processing time, and complete means the device
// accepted every line once, in order. The other devices (slower still, a lost copy, at once) are
// the engine's pairing tables on the virtual clock.
TEST(AnswerPairingSlowDevice, CompleteMeansTheDeviceAcceptedEveryLineOnceInOrder)
{
    std::vector<QByteArray> lines = hexRecords(3);
    lines.push_back(kEndMark);
    const QByteArray file = joinLines(lines, "\r\n");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString expect = dir.filePath(QStringLiteral("expected.HEX"));
    writeFile(expect, file);
    UpdateSession session(file, {"--expect", expect, "--process-ms", "1500", "--refuse-line", "2"});
    session.load();
    session.start();
    EXPECT_EQ(textOf(session.waitComplete(2 * kCompleteTimeoutMs), "lblInfo"), kUpdateComplete);

    const std::vector<QByteArray> sent = firstOf(lines, 3);
    // The ACK of the last line is written to the accepted file before it is sent.
    EXPECT_EQ(session.device().accepted(), withCr(sent));
    for (const DevsimEntry& entry : session.device().record())
        EXPECT_NE(entry.behaviour, QLatin1String("unexpected")) << entry.bytes.toStdString();
}

TEST(AnswerPairingFastPath, EachLineGoesOnceWithoutAHold)
{
    std::vector<QByteArray> lines = hexRecords(40);
    lines.push_back(kEndMark);
    UpdateSession session(joinLines(lines, "\r\n"), {});
    session.load();
    session.start();
    EXPECT_EQ(textOf(session.waitComplete(kCompleteTimeoutMs), "lblInfo"), kUpdateComplete);
    EXPECT_EQ(session.device().receivedLines(), firstOf(lines, 40));
}

} // namespace
} // namespace tovrel::e2e
