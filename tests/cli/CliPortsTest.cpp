// `tovrel-utility ports` and the choice of a port without --port, on the simulator's
// pseudo-terminals listed through TOVREL_PORTS (the system does not list pseudo-terminals).
#include "CliRun.h"
#include "Devsim.h"
#include "E2eSupport.h"
#include "PtyPair.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace tovrel::cli_test {
namespace {

using e2e::Devsim;
using e2e::PtyPair;

// Splits on newlines and skips empty pieces, so the newline that ends the output adds no object. A
// line that does not parse still adds an empty object, so the callers' size checks count every
// non-empty line, and such a line then fails on its values.
std::vector<QJsonObject> jsonLines(const QByteArray& out)
{
    std::vector<QJsonObject> objects;
    for (const QByteArray& line : out.split('\n')) {
        if (!line.isEmpty())
            objects.push_back(QJsonDocument::fromJson(line).object());
    }
    return objects;
}

// One port list goes through the command twice, first as JSON and then as text, so both forms are
// checked against the same three ports: a simulator, a bare pseudo-terminal and a path with
// nothing behind it.
TEST(Ports, ListsEachPortWithWhetherItLooksLikeTheDeviceAndOpens)
{
    Devsim device;
    PtyPair other;
    const QString missing = PtyPair::missingPath();
    const QString list = QStringLiteral("usbserial-T1=%1,pts-other=%2,ttyUSB7=%3")
                             .arg(device.link(), other.path(), missing);

    CliRun json({QStringLiteral("ports"), QStringLiteral("--json")}, list);
    ASSERT_EQ(json.waitExit(), 0) << json.said();
    const std::vector<QJsonObject> ports = jsonLines(json.out());
    // This stops the test on a wrong count, because the loop below indexes ports[0] to ports[2]
    // without a check of its own.
    ASSERT_EQ(ports.size(), 3u) << json.said();
    struct Expected {
        const char* name;
        QString path;
        bool looks;
        bool opens;
        QJsonValue reason;
    };
    // Rows stand in the order of the list, as ports[i] is compared with expected[i]. Looks and
    // opens vary apart from each other: pts-other opens but does not look like the device, while
    // ttyUSB7 looks like it but cannot be opened.
    const Expected expected[] = {{"usbserial-T1", device.link(), true, true, QJsonValue()},
                                 {"pts-other", other.path(), false, true, QJsonValue()},
                                 {"ttyUSB7", missing, true, false, QStringLiteral("no such device")}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(ports[i].value(QStringLiteral("name")).toString(), QLatin1String(expected[i].name));
        EXPECT_EQ(ports[i].value(QStringLiteral("path")).toString(), expected[i].path);
        EXPECT_EQ(ports[i].value(QStringLiteral("looks_like_device")).toBool(), expected[i].looks);
        EXPECT_EQ(ports[i].value(QStringLiteral("opens")).toBool(), expected[i].opens);
        // A default QJsonValue is null, whereas value() gives undefined for a key that is absent,
        // and the two are not equal. A port that opens must therefore still carry "reason", set to
        // null.
        EXPECT_EQ(ports[i].value(QStringLiteral("reason")), expected[i].reason);
        for (const char* key : {"description", "manufacturer", "vid_pid", "serial_number", "fix"})
            EXPECT_TRUE(ports[i].contains(QLatin1String(key))) << key;
        // The line a terminal program needs to talk to the device there.
        EXPECT_EQ(ports[i].value(QStringLiteral("line")).toObject(),
                  QJsonDocument::fromJson(R"({"baud":115200,"data_bits":8,"parity":"none","stop_bits":1,)"
                                          R"("flow_control":"none"})")
                      .object());
    }

    CliRun human({QStringLiteral("ports")}, list);
    ASSERT_EQ(human.waitExit(), 0) << human.said();
    const QString text = QString::fromUtf8(human.out());
    // The text form puts two spaces between a port's name and its path.
    EXPECT_TRUE(text.contains(QStringLiteral("usbserial-T1  ") + device.link())) << human.said();
    EXPECT_TRUE(text.contains(QStringLiteral("ttyUSB7  ") + missing + QStringLiteral(
                                  "\n  description: -; manufacturer: -; USB VID:PID: -; serial number: -; USB path: -\n"
                                  "  driver: -; latency timer: -\n"
                                  "  looks like the device: yes\n  opens now: no, no such device\n  fix: ")))
        << human.said();
    // Three matches for three ports: the line settings are printed for the missing ttyUSB7 too,
    // not only for ports that open.
    EXPECT_EQ(text.count(QStringLiteral("\n  line: 115200 baud, 8 data bits, no parity, 1 stop bit, no flow control\n")),
              3)
        << human.said();
}

// A sysfs of the test's own gives the simulator's pseudo-terminal an FTDI adapter's driver and its
// default latency timer, and another one a CP210x's. The real request on a pseudo-terminal is
// refused, so the timer stays at 16 ms while the port is held: `ports` says what that costs and
// how to lower it by hand.
TEST(Ports, SaysEachPortsDriverAndWhatAnAdapterThatHoldsAnswersBackCosts)
{
    Devsim device;
    PtyPair other;
    const QString missing = PtyPair::missingPath();
    QTemporaryDir sysfs;
    ASSERT_TRUE(sysfs.isValid());
    // class/tty/NAME/device bound to its driver, NAME being the node's own name (pts' number).
    auto addTty = [&](const QString& node, const char* bus, const char* driver) {
        // The simulator's path may be a link, so it is resolved to the real node first: a node
        // /dev/pts/5 gives "5". canonicalFilePath() returns an empty string for a file that does
        // not exist, so this helper works only for the two live ports, not for the missing one.
        const QString name = QFileInfo(QFileInfo(node).canonicalFilePath()).fileName();
        const QString deviceFolder = sysfs.filePath(QStringLiteral("class/tty/") + name + QStringLiteral("/device"));
        const QString driverFolder = sysfs.filePath(QStringLiteral("bus/%1/drivers/%2").arg(bus, driver));
        // EXPECT rather than ASSERT, because a failing ASSERT does a plain return, which does not
        // compile in a lambda that returns a value. Both folders must exist before the link is
        // made from one to the other.
        EXPECT_TRUE(QDir().mkpath(deviceFolder) && QDir().mkpath(driverFolder));
        EXPECT_TRUE(QFile::link(driverFolder, deviceFolder + QStringLiteral("/driver")));
        return deviceFolder;
    };
    const QString ftdi = addTty(device.link(), "usb-serial", "ftdi_sio");
    e2e::writeFile(ftdi + QStringLiteral("/latency_timer"), "16\n");
    // No latency_timer file is written here, so this port has a driver but no timer, and the
    // expectations below want null for its timer, cost and fix.
    addTty(other.path(), "usb-serial", "cp210x");
    const QString list = QStringLiteral("usbserial-FT1=%1,ttyUSB1=%2,ttyUSB7=%3").arg(device.link(), other.path(), missing);
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("TOVREL_SYSFS"), sysfs.path());
    // The slow figure is the timer times the lines: 16 ms x 4,000 = 64 s. Changing the 16 written
    // to latency_timer means changing this text and the expected numbers below.
    const QString cost = QStringLiteral("each answer waits up to 16 ms for the adapter: 4,000 lines at 115200 baud "
                                        "take about 64 s instead of about 20 s");
    // The command must name the file inside the test's own sysfs, built from the folder that
    // addTty returned, so a fixed /sys path would not match.
    const QString fix = QStringLiteral("as root: echo 1 > ") + ftdi +
                        QStringLiteral("/latency_timer (it lasts until the adapter is unplugged)");

    CliRun json({QStringLiteral("ports"), QStringLiteral("--json")}, list, environment);
    ASSERT_EQ(json.waitExit(), 0) << json.said();
    const std::vector<QJsonObject> ports = jsonLines(json.out());
    ASSERT_EQ(ports.size(), 3u) << json.said();
    struct Expected {
        const char* name;
        QJsonValue driver, timer, held, cost, fix;
    };
    // An empty {} is a null QJsonValue, so all five keys must be present even where there is
    // nothing to report. Timer and held are both 16 for the first port, since the request to lower
    // the timer is refused there.
    const Expected expected[] = {{"usbserial-FT1", QStringLiteral("ftdi_sio"), 16, 16, cost, fix},
                                 {"ttyUSB1", QStringLiteral("cp210x"), {}, {}, {}, {}},
                                 {"ttyUSB7", {}, {}, {}, {}, {}}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(ports[i].value(QStringLiteral("name")).toString(), QLatin1String(expected[i].name));
        EXPECT_EQ(ports[i].value(QStringLiteral("driver")), expected[i].driver);
        EXPECT_EQ(ports[i].value(QStringLiteral("latency_timer_ms")), expected[i].timer);
        EXPECT_EQ(ports[i].value(QStringLiteral("latency_timer_held_ms")), expected[i].held);
        EXPECT_EQ(ports[i].value(QStringLiteral("latency_cost")), expected[i].cost);
        EXPECT_EQ(ports[i].value(QStringLiteral("latency_fix")), expected[i].fix);
    }

    CliRun human({QStringLiteral("ports")}, list, environment);
    ASSERT_EQ(human.waitExit(), 0) << human.said();
    const QString text = QString::fromUtf8(human.out());
    // One string spanning several lines also fixes their order: driver, latency, fix, then the
    // looks and opens lines, with nothing in between.
    EXPECT_TRUE(text.contains(QStringLiteral("\n  driver: ftdi_sio; latency timer: 16 ms\n  latency: ") + cost +
                              QStringLiteral("\n  latency fix: ") + fix +
                              QStringLiteral("\n  looks like the device: yes\n  opens now: yes\n")))
        << human.said();
    // The looks line follows the driver line directly, which shows that no latency lines are
    // printed for a port without a timer.
    EXPECT_TRUE(text.contains(QStringLiteral("\n  driver: cp210x; latency timer: -\n  looks like the device: yes\n")))
        << human.said();
    // Counted over the whole output, so neither of the other two ports may offer the fix.
    EXPECT_EQ(text.count(QStringLiteral("latency fix:")), 1) << human.said();
}

// A port that another program holds: `ports` says so with the fix, and `update` does not take it.
TEST(Ports, PortHeldByAnotherRun_IsBusyWithTheFix)
{
    // The holder must still have the port open while the two later runs try it. A simulator that
    // answered would let a three-line update end early and free the port.
    Devsim device({QStringLiteral("--default"), QStringLiteral("silent")});
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("firmware.HEX"));
    e2e::writeFile(file, e2e::joinLines(e2e::hexRecords(3), "\n"));
    const QString port = QStringLiteral("ttyUSB0=") + device.link();
    CliRun holder({QStringLiteral("update"), file, QStringLiteral("--port"), port, QStringLiteral("--json")});
    // Waiting for this event settles the order: started any sooner, the `ports` run could reach
    // the port before the holder does.
    holder.waitForEvent(QStringLiteral("started"), 30000);

    CliRun ports({QStringLiteral("ports"), QStringLiteral("--port"), port, QStringLiteral("--json")});
    // A busy port is a result to report, so `ports` exits with 0, whereas the `update` below fails
    // with 5 on the same port.
    ASSERT_EQ(ports.waitExit(), 0) << ports.said();
    const std::vector<QJsonObject> listed = jsonLines(ports.out());
    ASSERT_EQ(listed.size(), 1u) << ports.said();
    EXPECT_FALSE(listed[0].value(QStringLiteral("opens")).toBool());
    EXPECT_EQ(listed[0].value(QStringLiteral("reason")).toString(), QStringLiteral("busy: held by another program"));
    EXPECT_EQ(listed[0].value(QStringLiteral("fix")).toString(),
              QStringLiteral("close the other program that has the port open"));

    CliRun second({QStringLiteral("update"), file, QStringLiteral("--port"), port});
    EXPECT_EQ(second.waitExit(), 5) << second.said();
    EXPECT_TRUE(second.err().contains("busy: held by another program")) << second.said();
}

// One command line and its outcome. A code of 0 means that the simulator must receive the file;
// any other code means that saysOnError must appear on standard error and the simulator must
// receive nothing.
struct ChoiceCase {
    const char* name;
    // The listed ports: "D" is the simulator, "M" a missing path.
    std::vector<std::pair<const char*, char>> listed;
    QStringList extra;
    int code;
    const char* saysOnError;
};

// GoogleTest finds this overload by the argument's type and uses it to show the parameter in its
// messages, so a failing case is identified by its name.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class PortChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(PortChoice, UpdatesTheOnePortOrListsTheCandidates)
{
    const ChoiceCase& c = GetParam();
    Devsim device;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("firmware.HEX"));
    e2e::writeFile(file, e2e::joinLines(e2e::hexRecords(3), "\n"));
    QStringList list;
    // Builds the NAME=PATH entries, which are then joined with commas. ByName, for example,
    // becomes ttyUSB0=(missing path),ttyUSB1=(simulator's link). Any kind other than 'D' gives the
    // missing path.
    for (const auto& [name, kind] : c.listed)
        list << QLatin1String(name) + QLatin1Char('=') + (kind == 'D' ? device.link() : PtyPair::missingPath());

    CliRun run(QStringList{QStringLiteral("update"), file} + c.extra, list.join(QLatin1Char(',')));
    EXPECT_EQ(run.waitExit(), c.code) << run.said();
    if (c.code == 0) {
        // The file is written with bare "\n" line ends, yet the bytes accepted by the device are
        // compared with the withCr() form of the same records.
        EXPECT_EQ(device.accepted(), e2e::withCr(e2e::hexRecords(3)));
        return;
    }
    EXPECT_TRUE(run.err().contains(c.saysOnError)) << run.said();
    // Refusing must come before any write. In the Ambiguous case the simulator is itself a
    // candidate, and still nothing may reach it.
    EXPECT_TRUE(device.record().empty());
}

// The cases show that the listed name decides what looks like the device: 'D' under ttyS0 is
// refused, but under ttyUSB3 or ttyACM0 it is updated. Expected messages stop at "(" because the
// path after it differs from run to run. The lambda turns each name into part of the test's name,
// so names must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Lists, PortChoice,
    ::testing::Values(
        ChoiceCase{"OnlyPortLooksLikeTheDevice", {{"ttyUSB3", 'D'}}, {}, 0, ""},
        // A lone built-in port is no device: never written to without --port.
        ChoiceCase{"OnlyPortDoesNotLookLikeTheDevice", {{"ttyS0", 'D'}}, {}, 4,
                   "No port looks like the device; choose one with --port. Ports: ttyS0 ("},
        ChoiceCase{"OnlyOneLooksLikeTheDevice", {{"ttyS0", 'M'}, {"ttyACM0", 'D'}, {"pts-2", 'M'}}, {}, 0, ""},
        ChoiceCase{"ByName", {{"ttyUSB0", 'M'}, {"ttyUSB1", 'D'}}, {QStringLiteral("--port"), QStringLiteral("ttyUSB1")},
                   0, ""},
        ChoiceCase{"Ambiguous", {{"ttyUSB0", 'D'}, {"usbserial-2", 'M'}, {"ttyS0", 'M'}}, {}, 4,
                   "Several ports look like the device; choose one with --port. Candidates: ttyUSB0 ("},
        ChoiceCase{"NoneLooksLikeTheDevice", {{"ttyS0", 'D'}, {"ttyS1", 'M'}}, {}, 4,
                   "No port looks like the device"},
        ChoiceCase{"UnknownName", {{"ttyUSB0", 'D'}}, {QStringLiteral("--port"), QStringLiteral("ttyUSB5")}, 4,
                   "No port 'ttyUSB5'. Ports: ttyUSB0 ("}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tovrel::cli_test
