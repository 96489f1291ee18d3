// Slips around a running update and a device that talks too fast: a port that is no serial port
// picked by mistake, the window closed during an update (asked first), a stream that never pauses, and the timing
// of what goes out, measured on the line itself.
#include "Devsim.h"
#include "E2eSupport.h"
#include "PtyPair.h"
#include "RigDriver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace tovrel::e2e {
namespace {

constexpr int kCompleteTimeoutMs = 30000;
constexpr int kDeviceTimeoutMs = 10000;

// Waits until the device has received at least `count` update lines.
void waitForLines(const Devsim& device, size_t count)
{
    const QDeadlineTimer deadline(kDeviceTimeoutMs);
    while (device.receivedLines().size() < count) {
        if (deadline.hasExpired())
            failTest(QStringLiteral("the device received %1 of %2 lines").arg(device.receivedLines().size()).arg(count));
        QThread::msleep(20);
    }
}

// Writes the update file into dir and lets the next dialog choose it.
void chooseFile(RigDriver& rig, const QTemporaryDir& dir, const std::vector<QByteArray>& lines)
{
    const QString path = dir.filePath(QStringLiteral("firmware.HEX"));
    writeFile(path, joinLines(lines, "\r\n"));
    rig.answerFile(path);
}

struct NotAPort {
    const char* label;
    std::function<QString(const QTemporaryDir& dir)> make;
};

void PrintTo(const NotAPort& c, std::ostream* os)
{
    *os << c.label;
}

class PickedNotAPort : public ::testing::TestWithParam<NotAPort> {};

TEST_P(PickedNotAPort, ConnectSaysSoKeepsTheLineAndTheUpdateStaysOnItsDevice)
{
    // Nothing lost: the working line stays open and assigned, the port controls stay off while
    // the update runs, and the device accepts every line once, in order.
    Devsim device({"--script", "ack,delay:800"});
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString wrong = GetParam().make(dir);
    ASSERT_FALSE(wrong.isEmpty());
    RigDriver rig({{kDevicePortName, device.link()}, {QStringLiteral("usbserial-WRONG"), wrong}});
    rig.pick(1);
    rig.click("btnConnect");
    rig.waitUntil([](const QJsonObject& s) { return RigDriver::value(s, "serial", "open").toBool(); }, 5000,
                  QStringLiteral("the device's port open"));

    rig.pick(2);
    rig.click("btnConnect");
    const QJsonObject after = rig.state();
    EXPECT_EQ(jsonText(after.value("messages")),
              jsonText(QJsonArray{QStringLiteral("There is an issue with the com port error: 7\n\n"
                                                 "Not a serial port. Choose the device's serial port, then press Connect.")}));
    EXPECT_TRUE(RigDriver::value(after, "serial", "open").toBool());
    EXPECT_EQ(RigDriver::value(after, "serial", "port").toString(), kDevicePortName);

    std::vector<QByteArray> lines = hexRecords(4);
    lines.push_back(kEndMark);
    chooseFile(rig, dir, lines);
    rig.click("cmdBrowse");
    rig.click("btnUpdate");
    waitForLines(device, 2);
    const QJsonObject during = rig.state();
    EXPECT_FALSE(RigDriver::control(during, "PUPorts").value("enabled").toBool());
    EXPECT_FALSE(RigDriver::control(during, "btnConnect").value("enabled").toBool());
    rig.click("btnConnect");
    EXPECT_EQ(RigDriver::value(rig.state(), "serial", "port").toString(), kDevicePortName);

    EXPECT_EQ(textOf(waitUpdateComplete(rig, kCompleteTimeoutMs), "lblInfo"), kUpdateComplete);
    const QByteArray expected = withCr(firstOf(lines, 4));
    EXPECT_EQ(device.waitForAccepted(expected.size(), kDeviceTimeoutMs), expected);
    EXPECT_EQ(device.receivedLines(), firstOf(lines, 4));
    EXPECT_EQ(rig.state().value("messages").toArray().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PickedNotAPort,
    ::testing::Values(NotAPort{"DevNull", [](const QTemporaryDir&) { return QStringLiteral("/dev/null"); }},
                      NotAPort{"RegularFile",
                               [](const QTemporaryDir& dir) {
                                   const QString path = dir.filePath(QStringLiteral("ttyFAKE"));
                                   writeFile(path, "not a port");
                                   return path;
                               }}),
    [](const ::testing::TestParamInfo<NotAPort>& info) { return info.param.label; });

// Closing during an update leaves the device with part of its firmware, so the window asks first,
// by Close as by its frame: No (the default) keeps the update going, Yes closes, and nothing more
// reaches the device.
class ClosedDuringAnUpdate : public ::testing::TestWithParam<const char*> {};

TEST_P(ClosedDuringAnUpdate, AsksFirstNoKeepsItGoingYesEndsItThere)
{
    const QString how = QString::fromLatin1(GetParam());
    const QJsonArray question{QStringLiteral("An update is running. Closing now leaves the device with only part "
                                             "of its firmware.\n\nClose anyway?")};
    // Each answer comes 0.8 s after its line: a close just after a line arrives lands well before
    // the next line is due.
    std::vector<QByteArray> lines = hexRecords(6);
    lines.push_back(kEndMark);
    UpdateSession session(joinLines(lines, "\r\n"), {"--default", "delay:800"});
    RigDriver& rig = session.rig();
    session.load();
    session.start();
    waitForLines(session.device(), 1);

    rig.expectOk(how);   // nothing scripted: No
    QJsonObject state = rig.state();
    EXPECT_EQ(jsonText(state.value("questions")), jsonText(question));
    EXPECT_TRUE(RigDriver::value(state, "window", "visible").toBool());
    EXPECT_TRUE(RigDriver::value(state, "serial", "open").toBool());
    waitForLines(session.device(), 3);

    // The answer to line 3 arrives after the window has closed; it must not pace line 4 out.
    rig.expectOk(QStringLiteral("answer yes"));
    rig.expectOk(how);
    rig.wait(2500);
    state = rig.state();
    EXPECT_EQ(jsonText(state.value("questions")), jsonText(QJsonArray{question[0], question[0]}));
    EXPECT_FALSE(RigDriver::value(state, "window", "visible").toBool());
    EXPECT_FALSE(RigDriver::value(state, "serial", "open").toBool());
    EXPECT_EQ(session.device().receivedLines(), firstOf(lines, 3));
}

// By the frame, as the window system closes it; the Close button asks the same question, on the
// virtual clock with the window's own tests.
INSTANTIATE_TEST_SUITE_P(By, ClosedDuringAnUpdate, ::testing::Values("close"),
                         [](const ::testing::TestParamInfo<const char*>&) { return std::string("Frame"); });

// Reads what the window sends from its own thread, stamping each update line (or the start
// command) with the moment it arrived, so the test's own replies never delay a stamp.
class LineClock {
public:
    explicit LineClock(int fd) : m_fd(fd), m_thread([this] { run(); }) {}
    ~LineClock()
    {
        m_stop = true;
        m_thread.join();
    }

    // Milliseconds on one clock at which each frame (start command, line and its CR) ended.
    std::vector<double> stamps()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stamps;
    }

private:
    void run()
    {
        QElapsedTimer clock;
        clock.start();
        QByteArray pending;
        while (!m_stop) {
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, 20) <= 0)
                continue;
            const double now = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            char chunk[4096];
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n <= 0)
                continue;
            pending.append(chunk, n);
            for (;;) {
                const qsizetype start = pending.indexOf("RRMR\x05");
                const qsizetype cr = pending.indexOf('\r');
                if (start < 0 && cr < 0)
                    break;
                const bool startFirst = start >= 0 && (cr < 0 || start < cr);
                pending.remove(0, startFirst ? start + 5 : cr + 1);
                std::lock_guard<std::mutex> lock(m_mutex);
                m_stamps.push_back(now);
            }
        }
    }

    int m_fd;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<double> m_stamps;
    std::thread m_thread;
};

TEST(OnTheWire, NoTimerActsEarly)
{
    // A reading on this side may come a little late, never early; a late reading of the earlier
    // frame can only shorten a gap by that much.
    constexpr double kReadingMs = 25;
    PtyPair device;
    RigDriver rig({{kDevicePortName, device.path()}});
    waitConnected(rig);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    chooseFile(rig, dir, {hexRecords(1).front(), kEndMark});
    rig.click("cmdBrowse");

    LineClock clock(device.masterFd());
    rig.click("btnUpdate");
    // The start command, the line 2 s later, then three resends a second apart in silence.
    rig.waitUntil([&](const QJsonObject&) { return clock.stamps().size() >= 5; }, 15000,
                  QStringLiteral("the line and three resends"));
    const std::vector<double> at = clock.stamps();
    EXPECT_GE(at[1] - at[0], 2000 - kReadingMs) << "start command to the first line";
    for (size_t i = 2; i < 5; ++i)
        EXPECT_GE(at[i] - at[i - 1], 1000 - kReadingMs) << "resend " << i - 1;
    device.write(QByteArrayLiteral("\x06\x11"));
    EXPECT_EQ(textOf(waitUpdateComplete(rig, kCompleteTimeoutMs), "lblInfo"), kUpdateComplete);
}

TEST(FastStream, TheWindowKeepsAnsweringAndShowsBoundedText)
{
    // The device streams data lines as fast as the line takes them. "Answering": every state
    // comes back within a bound that only a stalled window misses; "bounded": resident memory and
    // the shown text stay small however much arrives.
    constexpr int kStreamMs = 5000;
    constexpr int kStallMs = 1000;
    PtyPair device;
    RigDriver rig({{kDevicePortName, device.path()}});
    waitConnected(rig);

    std::atomic<bool> stop{false};
    std::atomic<qint64> streamed{0};
    std::thread stream([&] {
        const QByteArray lines = QByteArrayLiteral("T=21.5C H=40% P=1013hPa\r").repeated(4096);
        while (!stop) {
            pollfd pfd{device.masterFd(), POLLOUT, 0};
            if (::poll(&pfd, 1, 20) <= 0)
                continue;
            const ssize_t n = ::write(device.masterFd(), lines.constData(), static_cast<size_t>(lines.size()));
            if (n > 0)
                streamed += n;
        }
    });

    const qint64 pid = rigProcessId();
    qint64 peakKiB = 0;
    double slowestMs = 0;
    qsizetype longestText = 0;
    QElapsedTimer running;
    running.start();
    while (running.elapsed() < kStreamMs) {
        QElapsedTimer reply;
        reply.start();
        const QJsonObject state = rig.command(QStringLiteral("state"), 30000);
        slowestMs = std::max(slowestMs, static_cast<double>(reply.nsecsElapsed()) / 1e6);
        longestText = std::max(longestText, textOf(state, "lblData").size());
        peakKiB = std::max(peakKiB, residentKiB(pid));
        QThread::msleep(100);
    }
    stop = true;
    stream.join();

    std::printf("[ stream  ] %.1f MB in %d ms; slowest state reply %.0f ms; peak resident %.1f MiB\n",
                static_cast<double>(streamed) / 1e6, kStreamMs, slowestMs, static_cast<double>(peakKiB) / 1024);
    EXPECT_GT(streamed, 1000000) << "the stream never got going";
    EXPECT_LT(slowestMs, kStallMs);
    EXPECT_LT(peakKiB, kMostResidentKiB);
    EXPECT_GT(longestText, 0) << "no data line was shown";
    EXPECT_LE(longestText, 1001);
}

} // namespace
} // namespace tovrel::e2e
