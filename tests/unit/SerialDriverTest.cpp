// A port's driver and latency timer read from a sysfs tree laid out as Linux lays it out
// (/sys/class/tty/NAME is a link into /sys/devices, whose `device` link leads to the device the
// driver is bound to), built by hand in a temporary folder.
#include "platform/SerialDriver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tovrel::testing {
namespace {

// One tty as sysfs shows it: `device` is the folder under devices/ the tty belongs to, bound to
// `bus`/`driver`; `boundAbove` gives drivers to the folders above it, nearest first.
struct Tty {
    const char* name;
    const char* device;
    const char* bus;
    const char* driver;
    std::optional<const char*> latencyTimer;
    std::vector<std::pair<const char*, const char*>> boundAbove;   // bus, driver
};

bool makeLink(const QString& target, const QString& link)
{
    return QDir().mkpath(QFileInfo(link).path()) && QFile::link(target, link);
}

QString relative(const QString& fromFolder, const QString& to)
{
    return QDir(fromFolder).relativeFilePath(to);
}

// Binds `folder` to bus/driver with a relative link, as sysfs does.
bool bind(const QString& root, const QString& folder, const char* bus, const char* driver)
{
    const QString driverFolder =
        root + QStringLiteral("/bus/%1/drivers/%2").arg(QLatin1String(bus), QLatin1String(driver));
    return QDir().mkpath(driverFolder) && makeLink(relative(folder, driverFolder), folder + QStringLiteral("/driver"));
}

bool addTty(const QString& root, const Tty& tty)
{
    const QString device = root + QStringLiteral("/devices/") + QLatin1String(tty.device);
    const QString ttyFolder = device + QStringLiteral("/tty/") + QLatin1String(tty.name);
    if (!QDir().mkpath(ttyFolder) || !makeLink(relative(ttyFolder, device), ttyFolder + QStringLiteral("/device")))
        return false;
    const QString classEntry = root + QStringLiteral("/class/tty/") + QLatin1String(tty.name);
    if (!makeLink(relative(root + QStringLiteral("/class/tty"), ttyFolder), classEntry))
        return false;
    if (!bind(root, device, tty.bus, tty.driver))
        return false;
    QString above = device;
    for (const auto& [bus, driver] : tty.boundAbove) {
        above = QFileInfo(above).path();
        if (!bind(root, above, bus, driver))
            return false;
    }
    if (!tty.latencyTimer)
        return true;
    QFile latency(device + QStringLiteral("/latency_timer"));
    return latency.open(QIODevice::WriteOnly) && latency.write(QByteArray(*tty.latencyTimer) + '\n') > 0;
}

struct DriverCase {
    const char* scenario;
    Tty tty;
    const char* node;   // the device node asked about, in the test's dev/ folder
    const char* driver;
    std::optional<int> latencyTimerMs;
};

void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.scenario; }

class SerialDriverOf : public ::testing::TestWithParam<DriverCase> {};

TEST_P(SerialDriverOf, NamesTheBoundDriverAndReadsTheLatencyTimerWhereThereIsOne)
{
    const DriverCase& c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString root = folder.filePath(QStringLiteral("sys"));
    ASSERT_TRUE(addTty(root, c.tty));
    // The node itself: a file of the tty's name, and the by-id link a user may give instead.
    const QString dev = folder.filePath(QStringLiteral("dev"));
    ASSERT_TRUE(QDir().mkpath(dev + QStringLiteral("/serial/by-id")));
    QFile node(dev + QLatin1Char('/') + QLatin1String(c.tty.name));
    ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::link(QStringLiteral("../../") + QLatin1String(c.tty.name),
                            dev + QStringLiteral("/serial/by-id/usb-Tovrel_Adapter-if00-port0")));

    const SerialDriver driver = serialDriverOf(dev + QLatin1Char('/') + QLatin1String(c.node), root);
    EXPECT_EQ(driver.name, QLatin1String(c.driver));
    EXPECT_EQ(driver.latencyTimerMs, c.latencyTimerMs);
    if (c.latencyTimerMs) {
        EXPECT_EQ(driver.latencyTimerPath, root + QStringLiteral("/class/tty/") + QLatin1String(c.tty.name) +
                                               QStringLiteral("/device/latency_timer"));
    } else {
        EXPECT_TRUE(driver.latencyTimerPath.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, SerialDriverOf,
    ::testing::Values(
        DriverCase{"FtdiAtItsDefault",
                   {"ttyUSB0", "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0", "usb-serial", "ftdi_sio", "16", {}},
                   "ttyUSB0", "ftdi_sio", 16},
        DriverCase{"FtdiUnderLowLatency",
                   {"ttyUSB0", "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0", "usb-serial", "ftdi_sio", "1", {}},
                   "ttyUSB0", "ftdi_sio", 1},
        DriverCase{"FtdiThroughItsByIdLink",
                   {"ttyUSB0", "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0", "usb-serial", "ftdi_sio", "16", {}},
                   "serial/by-id/usb-Tovrel_Adapter-if00-port0", "ftdi_sio", 16},
        DriverCase{"Cp210x",
                   {"ttyUSB1", "pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB1", "usb-serial", "cp210x", {}, {}},
                   "ttyUSB1", "cp210x", std::nullopt},
        DriverCase{"Ch340",
                   {"ttyUSB2", "pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/ttyUSB2", "usb-serial", "ch341-uart", {}, {}},
                   "ttyUSB2", "ch341-uart", std::nullopt},
        // cdc-acm's tty belongs to the USB interface itself.
        DriverCase{"CdcAcm",
                   {"ttyACM0", "pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0", "usb", "cdc_acm", {}, {}},
                   "ttyACM0", "cdc_acm", std::nullopt},
        // Since Linux 6.5 a UART's tty hangs off serial-base's port and controller devices.
        DriverCase{"UartBehindSerialBase",
                   {"ttyS0",
                    "pnp0/00:00/00:00:0/00:00:0.0",
                    "serial-base",
                    "port",
                    {},
                    {{"serial-base", "ctrl"}, {"pnp", "serial"}}},
                   "ttyS0", "serial", std::nullopt},
        // A pseudo-terminal has no entry of its own under class/tty.
        DriverCase{"NoEntry",
                   {"ttyUSB0", "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0", "usb-serial", "ftdi_sio", "16", {}},
                   "pts-3", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.scenario); });

TEST(SerialDriverLatency, SaysWhatTheTimerCostsAnUpdateAndHowToLowerIt)
{
    EXPECT_EQ(latencyCost(16), "each answer waits up to 16 ms for the adapter: 4,000 lines at 115200 baud take "
                               "about 64 s instead of about 20 s");
    EXPECT_EQ(latencyCost(4), "each answer waits up to 4 ms for the adapter: 4,000 lines at 115200 baud take "
                              "about 32 s instead of about 20 s");
    SerialDriver ftdi{QStringLiteral("ftdi_sio"), 16, QStringLiteral("/sys/class/tty/ttyUSB0/device/latency_timer")};
    EXPECT_EQ(latencyFix(ftdi), "as root: echo 1 > /sys/class/tty/ttyUSB0/device/latency_timer (it lasts until the "
                                "adapter is unplugged)");
    EXPECT_EQ(latencyFix(SerialDriver{}),
              "in Device Manager, the port's Properties, Port Settings, Advanced: Latency Timer (msec) 1");
}

// Whether `ports` speaks of the timer: only where it holds answers back and stayed so while the
// utility held the port open, the request refused.
struct AdviceCase {
    const char* scenario;
    std::optional<int> timerMs;
    std::optional<int> heldMs;
    bool advised;
};

void PrintTo(const AdviceCase& c, std::ostream* os) { *os << c.scenario; }

class LatencyAdviceOf : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(LatencyAdviceOf, CostAndFixOnlyWhereTheAdapterStillHoldsAnswersBack)
{
    const AdviceCase& c = GetParam();
    const QString path = QStringLiteral("/sys/class/tty/ttyUSB0/device/latency_timer");
    const SerialDriver ftdi{QStringLiteral("ftdi_sio"), c.timerMs, c.timerMs ? path : QString()};
    const LatencyAdvice advice = adviceOnLatency(ftdi, c.heldMs);
    if (!c.advised) {
        EXPECT_TRUE(advice.cost.isEmpty()) << advice.cost.toStdString();
        EXPECT_TRUE(advice.fix.isEmpty()) << advice.fix.toStdString();
        return;
    }
    EXPECT_EQ(advice.cost, "each answer waits up to 16 ms for the adapter: 4,000 lines at 115200 baud take about 64 s "
                           "instead of about 20 s");
    EXPECT_EQ(advice.fix, "as root: echo 1 > /sys/class/tty/ttyUSB0/device/latency_timer (it lasts until the adapter "
                          "is unplugged)");
}

INSTANTIATE_TEST_SUITE_P(
    Timers, LatencyAdviceOf,
    ::testing::Values(AdviceCase{"LoweredWhileHeld", 16, 1, false},
                      AdviceCase{"RefusedWhileHeld", 16, 16, true},
                      AdviceCase{"PortDidNotOpen", 16, std::nullopt, false},
                      AdviceCase{"AlreadyLow", 1, 1, false},
                      AdviceCase{"NoTimer", std::nullopt, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.scenario); });

// Only an adapter's own UART sends at the line's rate: answers are judged by its wire time there
// alone, never on a line that carries bytes at once.
TEST(LineRate, OnlyAUsbAdapterWithAUartCarriesBytesAtIt)
{
    for (const char* name : {"ftdi_sio", "cp210x", "ch341-uart", "pl2303"})
        EXPECT_TRUE(carriesBytesAtTheLineRate(SerialDriver{QLatin1String(name), {}, {}})) << name;
    for (const char* name : {"cdc_acm", "serial8250", "usbserial_generic", ""})
        EXPECT_FALSE(carriesBytesAtTheLineRate(SerialDriver{QLatin1String(name), {}, {}})) << name;
}

} // namespace
} // namespace tovrel::testing
