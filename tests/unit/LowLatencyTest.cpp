// The low-latency request at the system-call boundary. The serial port is real (a pseudo-terminal
// that QtSerial opens, writes and closes each of its ways); TIOCGSERIAL and TIOCSSERIAL go to a
// stand-in driver that answers for that device as ftdi_sio and the usb-serial core answer a user
// without privileges, and for any other device as a pseudo-terminal does (ENOTTY).
#include "fakes/TestPty.h"
#include "platform/LowLatency.h"
#include "platform/QtSerial.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/serial.h>
#include <memory>
#include <ostream>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tovrel::testing {
namespace {

using Pty = TestPty;

// The port's flags as a user found them: two bits the request must leave alone.
constexpr int kFound = ASYNC_HUP_NOTIFY | ASYNC_SKIP_TEST;
constexpr int kLowered = kFound | ASYNC_LOW_LATENCY;
// The kernel's defaults, in its units of 10 ms.
constexpr unsigned short kCloseDelay = 50;
constexpr unsigned short kClosingWait = 3000;

// Answers for one device (`adapter`) as its driver would; records every call as
// "get DEVICE" or "set DEVICE FLAGS", DEVICE being "adapter", "other" or "closed fd".
class StandInDriver {
public:
    enum class Refusal { None, Getting, SettingAsCdcAcm, SettingAsPermissions };

    QString adapter;
    int flags = kFound;
    Refusal refusal = Refusal::None;
    std::vector<std::string> calls;

    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }

    int ioctl(int fd, unsigned long request, void* argument)
    {
        const std::string device = deviceOf(fd);
        std::string call = request == TIOCGSERIAL ? "get " : request == TIOCSSERIAL ? "set " : "other call ";
        call += device;
        if (request == TIOCSSERIAL)
            call += " " + hex(static_cast<serial_struct*>(argument)->flags);
        calls.push_back(call);

        if (device == "closed fd")
            return fail(EBADF);
        if (device != "adapter" || refusal == Refusal::Getting)
            return fail(ENOTTY);
        if (request == TIOCGSERIAL) {
            serial_struct info{};
            info.type = PORT_16550A;
            info.flags = flags;
            info.close_delay = kCloseDelay;
            info.closing_wait = kClosingWait;
            *static_cast<serial_struct*>(argument) = info;
            return 0;
        }
        if (request != TIOCSSERIAL)
            return fail(ENOTTY);
        const serial_struct& wanted = *static_cast<const serial_struct*>(argument);
        if (refusal == Refusal::SettingAsCdcAcm)
            return fail(EOPNOTSUPP);
        // What the usb-serial core and ftdi_sio refuse a user without CAP_SYS_ADMIN.
        if (refusal == Refusal::SettingAsPermissions || wanted.close_delay != kCloseDelay ||
            wanted.closing_wait != kClosingWait || ((wanted.flags ^ flags) & ~ASYNC_USR_MASK))
            return fail(EPERM);
        flags = wanted.flags & ASYNC_FLAGS;
        return 0;
    }

    static std::string hex(int value)
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%04x", value);
        return text;
    }

private:
    std::string deviceOf(int fd) const
    {
        char target[256];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            return "closed fd";
        QString path = QString::fromLocal8Bit(target, static_cast<int>(n));
        // A hung-up pseudo-terminal's node is gone, as an unplugged adapter's is; the stand-in
        // still answers for it.
        path.remove(QLatin1String(" (deleted)"));
        return path == adapter ? "adapter" : "other";
    }

    static int fail(int error)
    {
        errno = error;
        return -1;
    }
};

const std::string kGet = "get adapter";
const std::string kRequest = "set adapter " + StandInDriver::hex(kLowered);
const std::string kRestore = "set adapter " + StandInDriver::hex(kFound);

class LowLatency : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_FALSE(device.path().isEmpty());
        driver.adapter = device.path();
        m_real = replaceLatencyIoctl(
            [this](int fd, unsigned long request, void* argument) { return driver.ioctl(fd, request, argument); });
    }
    void TearDown() override { replaceLatencyIoctl(m_real); }

    bool open(QtSerial& serial, const QString& path)
    {
        serial.setSerialPort(SerialPort{QStringLiteral("ttyUSB0"), path});
        return serial.Open();
    }

    Pty device;
    Pty other;
    StandInDriver driver;

private:
    LatencyIoctl m_real;
};

// Every way QtSerial lets a port go.
struct LetGo {
    const char* scenario;
    void (*letGo)(std::unique_ptr<QtSerial>& serial, LowLatency& test);
    std::vector<std::string> calls;
};

void PrintTo(const LetGo& c, std::ostream* os) { *os << c.scenario; }

class LowLatencyLetGo : public LowLatency, public ::testing::WithParamInterface<LetGo> {};

TEST_P(LowLatencyLetGo, RequestedOnTheOpenPortAndTheFoundFlagsPutBackBeforeItCloses)
{
    auto serial = std::make_unique<QtSerial>();
    ASSERT_TRUE(open(*serial, device.path()));
    // Both calls reached the port's own descriptor while it was open.
    EXPECT_EQ(driver.takeCalls(), (std::vector<std::string>{kGet, kRequest}));
    EXPECT_EQ(StandInDriver::hex(driver.flags), StandInDriver::hex(kLowered));

    GetParam().letGo(serial, *this);

    // Still on the open descriptor: a restore after the close would find "closed fd".
    EXPECT_EQ(driver.takeCalls(), GetParam().calls);
    EXPECT_EQ(StandInDriver::hex(driver.flags), StandInDriver::hex(kFound));
    EXPECT_FALSE(serial && serial->IsOpen() && serial->serialPort()->Path == device.path());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LowLatencyLetGo,
    ::testing::Values(
        LetGo{"Close", [](std::unique_ptr<QtSerial>& serial, LowLatency&) { serial->Close(); }, {kGet, kRestore}},
        // The old port is put back before the new one is asked (which refuses as a pseudo-terminal).
        LetGo{"AnotherPortOpened",
              [](std::unique_ptr<QtSerial>& serial, LowLatency& test) {
                  ASSERT_TRUE(test.open(*serial, test.other.path()));
              },
              {kGet, kRestore, "get other"}},
        LetGo{"Destroyed", [](std::unique_ptr<QtSerial>& serial, LowLatency&) { serial.reset(); }, {kGet, kRestore}},
        LetGo{"Unplugged",
              [](std::unique_ptr<QtSerial>& serial, LowLatency& test) {
                  bool lost = false;
                  serial->Lost = [&lost] { lost = true; };
                  test.device.hangUp();
                  QElapsedTimer waited;
                  waited.start();
                  while (!lost && waited.elapsed() < 5000)
                      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                  serial->Lost = nullptr;
                  ASSERT_TRUE(lost);
              },
              {kGet, kRestore}}),
    [](const auto& info) { return std::string(info.param.scenario); });

// A driver that will not take the request: the port opens and works as before, nothing is changed
// and nothing is put back.
struct Refused {
    const char* scenario;
    StandInDriver::Refusal refusal;
    int found;
    std::vector<std::string> callsAtOpen;
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.scenario; }

class LowLatencyRefused : public LowLatency, public ::testing::WithParamInterface<Refused> {};

TEST_P(LowLatencyRefused, PortWorksAsBeforeAndNothingIsPutBack)
{
    driver.refusal = GetParam().refusal;
    driver.flags = GetParam().found;
    QtSerial serial;
    ASSERT_TRUE(open(serial, device.path()));
    EXPECT_EQ(serial.LastErrorCode(), kSerialNoError);
    EXPECT_EQ(driver.takeCalls(), GetParam().callsAtOpen);

    serial.Write(":00000001FF\r");
    EXPECT_EQ(device.take(12), ":00000001FF\r");
    serial.Close();
    EXPECT_FALSE(serial.IsOpen());
    EXPECT_EQ(driver.takeCalls(), std::vector<std::string>{});
    EXPECT_EQ(StandInDriver::hex(driver.flags), StandInDriver::hex(GetParam().found));
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, LowLatencyRefused,
    ::testing::Values(
        // A pseudo-terminal, or a driver without the call.
        Refused{"NoSuchCall", StandInDriver::Refusal::Getting, kFound, {kGet}},
        // cdc-acm keeps no flags: an unprivileged set that changes nothing else is refused.
        Refused{"SettingNotSupported", StandInDriver::Refusal::SettingAsCdcAcm, kFound, {kGet, kRequest}},
        Refused{"SettingNotPermitted", StandInDriver::Refusal::SettingAsPermissions, kFound, {kGet, kRequest}},
        // Someone else asked for it already: it stays when we go.
        Refused{"AlreadyLow", StandInDriver::Refusal::None, kLowered, {kGet}}),
    [](const auto& info) { return std::string(info.param.scenario); });

// The real system call on a pseudo-terminal: refused, and the port is unaffected.
TEST(LowLatencyOnAPseudoTerminal, TheCallIsRefusedAndThePortWorks)
{
    Pty device;
    ASSERT_FALSE(device.path().isEmpty());
    const int slave = ::open(device.path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    serial_struct info{};
    errno = 0;
    EXPECT_EQ(::ioctl(slave, TIOCGSERIAL, &info), -1);
    EXPECT_EQ(errno, ENOTTY);
    ::close(slave);

    QtSerial serial;
    serial.setSerialPort(SerialPort{QStringLiteral("pts"), device.path()});
    ASSERT_TRUE(serial.Open());
    serial.Write("RRMR\x05");
    EXPECT_EQ(device.take(5), "RRMR\x05");
    serial.Close();
    EXPECT_FALSE(serial.IsOpen());
}

} // namespace
} // namespace tovrel::testing
