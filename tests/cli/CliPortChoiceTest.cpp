// Choosing a device by what stays when the system numbers its ports anew: the adapter's USB serial
// number or its USB port path, a /dev/serial/by-id style link, and waiting for a port not there
// yet (--wait), against the simulator on pseudo-terminals.
#include "CliRun.h"
#include "CliSupport.h"
#include "Devsim.h"
#include "E2eSupport.h"
#include "PortsFile.h"
#include "PtyPair.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <csignal>

namespace tovrel::cli_test {
namespace {

using e2e::Devsim;
using e2e::PtyPair;

constexpr int kLines = 3;

// A sysfs where the pseudo-terminal `node` is a USB serial adapter's tty: interface 1-2.3:1.0 of
// the USB device 1-2.3, whose serial number is TV0042.
void addUsbAdapter(const QTemporaryDir& sysfs, const QString& node)
{
    const QString name = QFileInfo(QFileInfo(node).canonicalFilePath()).fileName();
    const QString usbDevice = sysfs.filePath(QStringLiteral("devices/pci0000:00/usb1/1-2/1-2.3"));
    const QString tty = usbDevice + QStringLiteral("/1-2.3:1.0/ttyUSB9");
    ASSERT_TRUE(QDir().mkpath(tty));
    e2e::writeFile(usbDevice + QStringLiteral("/serial"), "TV0042\n");
    const QString classFolder = sysfs.filePath(QStringLiteral("class/tty/") + name);
    ASSERT_TRUE(QDir().mkpath(classFolder));
    ASSERT_TRUE(QFile::link(tty, classFolder + QStringLiteral("/device")));
}

TEST(ChosenPort, PortsShowsTheUsbPathAndSerialNumberFromSysfs)
{
    Devsim device;
    PtyPair other;
    QTemporaryDir sysfs;
    ASSERT_NO_FATAL_FAILURE(addUsbAdapter(sysfs, device.link()));
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("TOVREL_SYSFS"), sysfs.path());
    const QString list = QStringLiteral("ttyUSB0=%1,ttyS0=%2").arg(device.link(), other.path());

    CliRun json({QStringLiteral("ports"), QStringLiteral("--json")}, list, environment);
    ASSERT_EQ(json.waitExit(), 0) << json.said();
    const QList<QByteArray> lines = json.out().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << json.said();
    const QJsonObject adapter = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(adapter.value(QStringLiteral("usb_path")).toString(), QStringLiteral("1-2.3")) << json.said();
    EXPECT_EQ(adapter.value(QStringLiteral("serial_number")).toString(), QStringLiteral("TV0042")) << json.said();
    const QJsonObject builtIn = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_TRUE(builtIn.contains(QStringLiteral("usb_path")) && builtIn.value(QStringLiteral("usb_path")).isNull())
        << json.said();

    CliRun human({QStringLiteral("ports")}, list, environment);
    ASSERT_EQ(human.waitExit(), 0) << human.said();
    EXPECT_TRUE(human.out().contains("; USB VID:PID: -; serial number: TV0042; USB path: 1-2.3\n")) << human.said();
    EXPECT_TRUE(human.out().contains("; serial number: -; USB path: -\n")) << human.said();
}

struct UsbChoiceCase {
    const char* name;
    const char* port;
    int code;
    char updated;            // 'A' or 'B': the simulator that got the file; 0: none
    const char* saysOnError;
};

void PrintTo(const UsbChoiceCase& c, std::ostream* os) { *os << c.name; }

class UsbChoice : public ::testing::TestWithParam<UsbChoiceCase> {};

// Two simulators listed with serial numbers and USB paths, beside two absent ports that share a
// serial number (cloned adapters) and a USB path (two ports of one adapter) with others.
TEST_P(UsbChoice, FindsTheOnePortOrNamesWhatIsThere)
{
    const UsbChoiceCase& c = GetParam();
    const Firmware firmware(kLines);
    Devsim a(expecting(firmware));
    Devsim b(expecting(firmware));
    const QString missing = PtyPair::missingPath();
    const PortsFile ports({QStringLiteral("ttyUSB0=%1 serial=A1 usb=1-1").arg(a.link()),
                           QStringLiteral("ttyUSB1=%1 usb=1-2.1 serial=C3").arg(b.link()),
                           QStringLiteral("ttyUSB2=%1 serial=C3 usb=1-2.2").arg(missing),
                           QStringLiteral("ttyUSB3=%1x serial=D4 usb=1-2.2").arg(missing)});

    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"), QLatin1String(c.port)},
               CliRun::Setup{std::nullopt, ports.environment(), QString(), QString()});
    EXPECT_EQ(run.waitExit(), c.code) << run.said();
    EXPECT_TRUE(run.err().contains(c.saysOnError)) << run.said();
    if (c.updated == 'A')
        EXPECT_TRUE(everyLineOnceInOrder(a, kLines));
    else
        EXPECT_TRUE(a.record().empty());
    if (c.updated == 'B')
        EXPECT_TRUE(everyLineOnceInOrder(b, kLines));
    else
        EXPECT_TRUE(b.record().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ports, UsbChoice,
    ::testing::Values(
        UsbChoiceCase{"BySerialNumber", "serial:A1", 0, 'A', ""},
        UsbChoiceCase{"ByUsbPath", "usb:1-2.1", 0, 'B', ""},
        UsbChoiceCase{"NoSuchSerialNumber", "serial:Z9", 4, 0,
                      "No port has the USB serial number 'Z9'. Ports: ttyUSB0 ("},
        UsbChoiceCase{"NoSuchUsbPath", "usb:1-9", 4, 0, ", serial A1, usb 1-1), ttyUSB1 ("},
        UsbChoiceCase{"SerialNumberTwice", "serial:C3", 4, 0,
                      "Several ports have the USB serial number 'C3'; choose one by its name or path: ttyUSB1 ("},
        UsbChoiceCase{"UsbPathTwice", "usb:1-2.2", 4, 0,
                      "Several ports have the USB port path '1-2.2'; choose one by its name or path: ttyUSB2 ("}),
    [](const ::testing::TestParamInfo<UsbChoiceCase>& info) { return std::string(info.param.name); });

// A link such as udev makes in /dev/serial/by-id is a path like any other; the device is named by
// the link, which says which adapter it is, not by the node it reaches, which changes at a boot.
TEST(ChosenPort, ByIdLink_UpdatesTheDeviceAndNamesItByTheLink)
{
    const Firmware firmware(kLines);
    Devsim device(expecting(firmware));
    QTemporaryDir byId;
    const QString link = byId.filePath(QStringLiteral("usb-Tovrel_Bench_TV0042-if00-port0"));
    ASSERT_TRUE(QFile::link(device.link(), link));

    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"), link});
    EXPECT_EQ(run.waitExit(), 0) << run.said();
    EXPECT_TRUE(run.out().startsWith("usb-Tovrel_Bench_TV0042-if00-port0: Tovrel update complete! 3 lines in "))
        << run.said();
    EXPECT_TRUE(everyLineOnceInOrder(device, kLines));
}

// The port is listed only after the run has started: it waits, then updates it. One that never
// comes ends the wait at --timeout with the same words as without --wait.
TEST(ChosenPort, Wait_UpdatesAPortListedAfterTheStart)
{
    const Firmware firmware(kLines);
    Devsim device(expecting(firmware));
    PortsFile ports;
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"), QStringLiteral("serial:W1"),
                QStringLiteral("--wait"), QStringLiteral("--timeout"), QStringLiteral("20"), QStringLiteral("--json")},
               CliRun::Setup{std::nullopt, ports.environment(), QString(), QString()});
    // Plugged in once the run has looked and not found it.
    ASSERT_TRUE(run.waitForError("tovrel-utility: waiting for serial:W1 (up to 20 s)\n", 30000)) << run.said();
    ports.set({QStringLiteral("ttyUSB4=%1 serial=W1").arg(device.link())});
    const QJsonObject started = run.waitForEvent(QStringLiteral("started"), 30000);
    EXPECT_EQ(started.value(QStringLiteral("port")).toString(), QStringLiteral("ttyUSB4"));
    EXPECT_EQ(run.waitExit(), 0) << run.said();
    EXPECT_TRUE(everyLineOnceInOrder(device, kLines));
}

TEST(ChosenPort, Wait_GivesUpAtTheTimeout)
{
    const Firmware firmware(kLines);
    PortsFile ports({QStringLiteral("ttyUSB0=%1 usb=1-1").arg(PtyPair::missingPath())});
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"), QStringLiteral("usb:3-1"),
                QStringLiteral("--wait"), QStringLiteral("--timeout"), QStringLiteral("1")},
               CliRun::Setup{std::nullopt, ports.environment(), QString(), QString()});
    EXPECT_EQ(run.waitExit(), 4) << run.said();
    EXPECT_TRUE(run.err().contains("No port has the USB port path '3-1'. Ports: ttyUSB0 (")) << run.said();
    EXPECT_TRUE(run.err().contains(" Waited 1 s.\n")) << run.said();
}

// --timeout 0 waits for ever; SIGINT ends the wait with its code, no device touched.
TEST(ChosenPort, Wait_ForEver_EndsBySigint)
{
    const Firmware firmware(kLines);
    PortsFile ports;
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"), QStringLiteral("ttyUSB3"),
                QStringLiteral("--wait"), QStringLiteral("--timeout"), QStringLiteral("0")},
               CliRun::Setup{std::nullopt, ports.environment(), QString(), QString()});
    ASSERT_TRUE(run.waitForError("tovrel-utility: waiting for ttyUSB3 (no time limit)\n", 30000)) << run.said();
    run.signal(SIGINT);
    EXPECT_EQ(run.waitExit(), 130) << run.said();
    EXPECT_TRUE(run.err().contains("stopped by SIGINT while waiting for the port; nothing was written to a device\n"))
        << run.said();
}

struct BadListCase {
    const char* name;
    const char* contents;   // nullptr: no such file
    bool alsoVariable;      // TOVREL_PORTS set as well
    const char* says;
};

void PrintTo(const BadListCase& c, std::ostream* os) { *os << c.name; }

class BadPortsFile : public ::testing::TestWithParam<BadListCase> {};

// The list a test changes is judged as strictly as TOVREL_PORTS: never taken for "no ports".
TEST_P(BadPortsFile, IsBadUsageNamingTheLine)
{
    const BadListCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ports"));
    if (c.contents)
        e2e::writeFile(path, c.contents);
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("TOVREL_PORTS_FILE"), path);
    if (c.alsoVariable)
        environment.insert(QStringLiteral("TOVREL_PORTS"), QStringLiteral("ttyUSB0=/dev/null"));
    CliRun run({QStringLiteral("ports")}, CliRun::Setup{std::nullopt, environment, QString(), QString()});
    EXPECT_EQ(run.waitExit(), 2) << run.said();
    EXPECT_TRUE(run.err().contains(c.says)) << run.said();
    EXPECT_TRUE(run.out().isEmpty()) << run.said();
}

INSTANTIATE_TEST_SUITE_P(
    Lists, BadPortsFile,
    ::testing::Values(
        BadListCase{"UnknownField", "ttyUSB0=/dev/a serial=1\nttyUSB1=/dev/b colour=red\n", false,
                    "TOVREL_PORTS_FILE: line 2 'ttyUSB1=/dev/b colour=red': 'colour=red' is not understood; each "
                    "line is NAME=PATH [serial=NUMBER] [usb=PATH] [label=NAME]; see 'tovrel-utility ports --help'.\n"},
        BadListCase{"FieldTwice", "ttyUSB0=/dev/a usb=1-1 usb=1-2\n", false, "'usb=1-2' is not understood"},
        BadListCase{"EmptyField", "ttyUSB0=/dev/a serial=\n", false, "'serial=' is not understood"},
        BadListCase{"NoPath", "\nttyUSB0\n", false,
                    "TOVREL_PORTS_FILE: line 2 'ttyUSB0' does not begin with NAME=PATH"},
        BadListCase{"NameTwice", "ttyUSB0=/dev/a\nttyUSB0=/dev/b\n", false,
                    "line 2 'ttyUSB0=/dev/b' names the port ttyUSB0 a second time; see"},
        BadListCase{"Missing", nullptr, false, "TOVREL_PORTS_FILE: cannot read '"},
        BadListCase{"BothLists", "", true, "TOVREL_PORTS and TOVREL_PORTS_FILE are both set; set one; see"}),
    [](const ::testing::TestParamInfo<BadListCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tovrel::cli_test
