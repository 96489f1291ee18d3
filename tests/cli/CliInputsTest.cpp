// What the command line is given, judged before a port opens: one device never under two names,
// no output onto an input, the list of ports in TOVREL_PORTS, file names as the system has them,
// and usage errors said to a program as well as to a person.
#include "CliRun.h"
#include "CliSupport.h"
#include "Devsim.h"
#include "E2eSupport.h"
#include "PtyPair.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <unistd.h>

namespace tovrel::cli_test {
namespace {

using e2e::Devsim;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// --- One device under two names -------------------------------------------------------------

struct SpellingCase {
    const char* name;
    // The two --port values for the simulator's link (a symlink to its /dev/pts/N) in `dir`.
    std::function<QStringList(const Devsim&, const QTemporaryDir&)> ports;
};

void PrintTo(const SpellingCase& c, std::ostream* os) { *os << c.name; }

class SamePort : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(SamePort, TwoSpellingsOfOneDevice_RefusedAsUsageNamingBoth)
{
    Firmware firmware;
    Devsim device;
    QTemporaryDir dir;
    const QStringList ports = GetParam().ports(device, dir);
    ASSERT_EQ(ports.size(), 2);
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"), ports[0], QStringLiteral("--port"),
                ports[1]});
    EXPECT_EQ(run.waitExit(), 2) << run.said();
    for (const QString& given : ports) {
        const QString path = given.mid(given.indexOf(QLatin1Char('=')) + 1);
        EXPECT_TRUE(QString::fromUtf8(run.err()).contains(path)) << path.toStdString() << "\n" << run.said();
    }
    EXPECT_TRUE(device.record().empty()) << "the device received something";
}

QString deviceOf(const Devsim& device)
{
    return QFileInfo(device.link()).canonicalFilePath();
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, SamePort,
    ::testing::Values(
        SpellingCase{"LinkAndDevice",
                     [](const Devsim& d, const QTemporaryDir&) { return QStringList{d.link(), deviceOf(d)}; }},
        SpellingCase{"DoubledSlash",
                     [](const Devsim& d, const QTemporaryDir&) {
                         const QFileInfo link(d.link());
                         return QStringList{d.link(), link.path() + QStringLiteral("//") + link.fileName()};
                     }},
        SpellingCase{"NamedEach",
                     [](const Devsim& d, const QTemporaryDir&) {
                         return QStringList{QStringLiteral("a=") + d.link(), QStringLiteral("b=") + deviceOf(d)};
                     }},
        // As /dev/serial/by-id/... names /dev/ttyUSB0.
        SpellingCase{"ByIdLink",
                     [](const Devsim& d, const QTemporaryDir& dir) {
                         const QString byId = dir.filePath(QStringLiteral("usb-Tovrel_T1-if00-port0"));
                         EXPECT_TRUE(QFile::link(deviceOf(d), byId));
                         return QStringList{QStringLiteral("ttyUSB0=") + deviceOf(d), byId};
                     }}),
    [](const ::testing::TestParamInfo<SpellingCase>& info) { return std::string(info.param.name); });

// --- No output onto an input ----------------------------------------------------------------

struct LogCase {
    const char* name;
    bool severalPorts;
    // The --log value; may make links in `dir` or name the firmware or the simulator's link.
    std::function<QString(const Firmware&, const Devsim&, const QTemporaryDir&)> log;
    const char* errorHas;
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class LogOntoAnInput : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogOntoAnInput, RefusedAsUsage_TheFileAndTheDeviceUntouched)
{
    const LogCase& c = GetParam();
    // Named as the log of ttyUSB0 would be named in a log folder.
    Firmware firmware(10, QStringLiteral("ttyUSB0.log"));
    Devsim device;
    Devsim other;
    QTemporaryDir dir;
    QStringList arguments{QStringLiteral("update"), firmware.path, QStringLiteral("--port"),
                          portFor(QStringLiteral("ttyUSB0"), device)};
    if (c.severalPorts)
        arguments << QStringLiteral("--port") << portFor(QStringLiteral("ttyUSB1"), other);
    arguments << QStringLiteral("--log") << c.log(firmware, device, dir);
    CliRun run(arguments);
    EXPECT_EQ(run.waitExit(), 2) << run.said();
    EXPECT_TRUE(run.err().contains(c.errorHas)) << run.said();
    EXPECT_EQ(readAll(firmware.path), firmware.bytes);
    EXPECT_TRUE(device.record().empty()) << "the device received something";
    EXPECT_TRUE(other.record().empty()) << "the other device received something";
}

INSTANTIATE_TEST_SUITE_P(
    Logs, LogOntoAnInput,
    ::testing::Values(
        LogCase{"TheUpdateFile", false, [](const Firmware& f, const Devsim&, const QTemporaryDir&) { return f.path; },
                "is the update file"},
        LogCase{"AHardLinkToTheUpdateFile", false,
                [](const Firmware& f, const Devsim&, const QTemporaryDir& dir) {
                    const QString linked = dir.filePath(QStringLiteral("run.log"));
                    EXPECT_EQ(::link(QFile::encodeName(f.path).constData(), QFile::encodeName(linked).constData()), 0);
                    return linked;
                },
                "is the update file"},
        LogCase{"ThePort", false, [](const Firmware&, const Devsim& d, const QTemporaryDir&) { return d.link(); },
                "is the port"},
        // The folder the firmware is in: ttyUSB0's log there would be the firmware itself.
        LogCase{"AFolderHoldingTheUpdateFile", true,
                [](const Firmware& f, const Devsim&, const QTemporaryDir&) { return f.dir.path(); },
                "is the update file"},
        // With one port too, a folder's log is the port's NAME.log.
        LogCase{"AFolderHoldingTheUpdateFileOnePort", false,
                [](const Firmware& f, const Devsim&, const QTemporaryDir&) { return f.dir.path(); },
                "is the update file"}),
    [](const ::testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

struct FullCase {
    const char* name;
    bool severalPorts;
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class LogNotWritten : public ::testing::TestWithParam<FullCase> {};

// The update itself is not held up by its log: it completes, and the run says the log is lost.
TEST_P(LogNotWritten, OnAFullDevice_UpdateCompletesAndExitsNine)
{
    const bool several = GetParam().severalPorts;
    Firmware firmware;
    Devsim first(expecting(firmware));
    Devsim second(expecting(firmware));
    QTemporaryDir dir;
    QStringList arguments{QStringLiteral("update"), firmware.path, QStringLiteral("--port"),
                          portFor(QStringLiteral("ttyUSB0"), first)};
    if (several) {
        arguments << QStringLiteral("--port") << portFor(QStringLiteral("ttyUSB1"), second) << QStringLiteral("--log")
                  << dir.path();
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), dir.filePath(QStringLiteral("ttyUSB0.log"))));
    } else {
        arguments << QStringLiteral("--log") << QStringLiteral("/dev/full");
    }
    CliRun run(arguments);
    EXPECT_EQ(run.waitExit(), 9) << run.said();
    EXPECT_TRUE(run.err().contains("No space left on device")) << run.said();
    EXPECT_TRUE(everyLineOnceInOrder(first, 10));
    if (several) {
        EXPECT_TRUE(everyLineOnceInOrder(second, 10));
        EXPECT_TRUE(run.out().contains("\nttyUSB0 ") && run.out().contains("\nttyUSB1 ")) << run.said();
        EXPECT_FALSE(run.out().contains("failed")) << run.said();
    } else {
        EXPECT_TRUE(run.out().startsWith("ttyUSB0: Tovrel update complete! 10 lines in ")) << run.said();
    }
}

INSTANTIATE_TEST_SUITE_P(Ports, LogNotWritten,
                         ::testing::Values(FullCase{"OnePort", false}, FullCase{"SeveralPorts", true}),
                         [](const ::testing::TestParamInfo<FullCase>& info) { return std::string(info.param.name); });

// --- TOVREL_PORTS -----------------------------------------------------------------------------

struct PortsVariableCase {
    const char* name;
    const char* value;
    const char* errorHas;
};

void PrintTo(const PortsVariableCase& c, std::ostream* os) { *os << c.name; }

class PortsVariable : public ::testing::TestWithParam<PortsVariableCase> {};

// A list the program cannot read is never taken for "no ports", whatever the command.
TEST_P(PortsVariable, Malformed_ExitsTwoNamingTheEntry)
{
    const PortsVariableCase& c = GetParam();
    Firmware firmware;
    const QStringList commands[] = {
        {QStringLiteral("ports")},
        {QStringLiteral("update"), firmware.path},
        {QStringLiteral("update"), firmware.path, QStringLiteral("--port"), QStringLiteral("x=") + e2e::PtyPair::missingPath()}};
    for (const QStringList& command : commands) {
        SCOPED_TRACE(command.join(QLatin1Char(' ')).toStdString());
        CliRun run(command, QString::fromUtf8(c.value));
        EXPECT_EQ(run.waitExit(), 2) << run.said();
        EXPECT_TRUE(run.err().contains(c.errorHas)) << run.said();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, PortsVariable,
    ::testing::Values(PortsVariableCase{"Empty", "", "TOVREL_PORTS is empty"},
                      PortsVariableCase{"NoEquals", "ttyUSB0", "'ttyUSB0'"},
                      PortsVariableCase{"NoName", "usb0=/dev/ttyUSB0,=/dev/ttyUSB1", "'=/dev/ttyUSB1'"},
                      PortsVariableCase{"NoPath", "ttyUSB0=", "'ttyUSB0='"},
                      PortsVariableCase{"EmptyEntry", "a=/dev/ttyUSB0,,b=/dev/ttyUSB1", "entry 2 is empty"},
                      PortsVariableCase{"NameTwice", "a=/dev/ttyUSB0,a=/dev/ttyUSB1", "'a=/dev/ttyUSB1'"}),
    [](const ::testing::TestParamInfo<PortsVariableCase>& info) { return std::string(info.param.name); });

// --- File names -------------------------------------------------------------------------------

// A name is bytes: one that is not UTF-8 opens as it is, and is shown with those bytes escaped.
TEST(FileName, NotValidUtf8_OpensAndIsShownEscaped)
{
    Firmware firmware;
    const QByteArray raw = QFile::encodeName(firmware.dir.path()) + "/fw\xff.HEX";
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, firmware.bytes.constData(), static_cast<size_t>(firmware.bytes.size())),
              firmware.bytes.size());
    ::close(fd);
    Devsim device(expecting(firmware));
    // $1 the folder, $2 the port: the name's byte 0xff comes from printf, as a shell gives it.
    const QString script = QStringLiteral("exec \"$0\" update \"$1/$(printf '%1\\377.HEX')\" --port \"$2\" --log \"$1/run.log\"");
    {
        CliRun run({firmware.dir.path(), portFor(QStringLiteral("ttyUSB0"), device)},
                   CliRun::Setup{{}, {}, {}, script.arg(QStringLiteral("fw"))});
        EXPECT_EQ(run.waitExit(), 0) << run.said();
        EXPECT_TRUE(everyLineOnceInOrder(device, 10));
        const QByteArray log = readAll(firmware.dir.filePath(QStringLiteral("run.log")));
        EXPECT_TRUE(log.left(log.indexOf('\n')).contains("/fw\\xff.HEX")) << log.left(300).toStdString();
    }
    CliRun missing({firmware.dir.path(), portFor(QStringLiteral("ttyUSB0"), device)},
                   CliRun::Setup{{}, {}, {}, script.arg(QStringLiteral("none"))});
    EXPECT_EQ(missing.waitExit(), 3) << missing.said();
    EXPECT_TRUE(missing.err().contains("Could not read none\\xff.HEX: No such file or directory")) << missing.said();
}

// After "--", a name that begins with '-' is a file name, for the workers of several ports too.
TEST(FileName, BeginningWithADash_SeveralPortsUpdateEveryDevice)
{
    Firmware firmware(10, QStringLiteral("-firmware.HEX"));
    Devsim first(expecting(firmware));
    Devsim second(expecting(firmware));
    CliRun run({QStringLiteral("update"), QStringLiteral("--port"), portFor(QStringLiteral("ttyUSB0"), first),
                QStringLiteral("--port"), portFor(QStringLiteral("ttyUSB1"), second), QStringLiteral("--"),
                QStringLiteral("-firmware.HEX")},
               CliRun::Setup{{}, {}, firmware.dir.path(), {}});
    EXPECT_EQ(run.waitExit(), 0) << run.said();
    EXPECT_TRUE(everyLineOnceInOrder(first, 10));
    EXPECT_TRUE(everyLineOnceInOrder(second, 10));
}

// --- --timeout ----------------------------------------------------------------------------------

struct TimeoutValueCase {
    const char* name;
    const char* value;
    bool wait;   // with --wait, where 0 (for ever) is a whole number it takes
};

void PrintTo(const TimeoutValueCase& c, std::ostream* os) { *os << c.name; }

class MalformedTimeout : public ::testing::TestWithParam<TimeoutValueCase> {};

// Only digits are seconds: a value with a sign, a space or anything else is a slip, refused as
// bad usage by every command that takes --timeout, before any port is looked for.
TEST_P(MalformedTimeout, RefusedAsUsageByEveryCommandThatTakesIt)
{
    const TimeoutValueCase& c = GetParam();
    Firmware firmware;
    const QString timeout = QStringLiteral("--timeout=") + QString::fromUtf8(c.value);
    QStringList update{QStringLiteral("update"), firmware.path, timeout};
    if (c.wait)
        update << QStringLiteral("--wait");
    const QStringList commands[] = {update, {QStringLiteral("station"), firmware.path, timeout}};
    for (const QStringList& command : commands) {
        if (c.wait && command.front() == QLatin1String("station"))
            continue;
        SCOPED_TRACE(command.join(QLatin1Char(' ')).toStdString());
        CliRun run(command);
        EXPECT_EQ(run.waitExit(), 2) << run.said();
        const QByteArray says = c.wait ? "--timeout needs a whole number of seconds from 0 to 86400; see"
                                       : "--timeout needs a whole number of seconds from 1 to 86400; see";
        EXPECT_TRUE(run.err().contains(says)) << run.said();
        EXPECT_EQ(run.err().count('\n'), 1) << run.said();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, MalformedTimeout,
    ::testing::Values(TimeoutValueCase{"LeadingSpace", " 5", false},
                      TimeoutValueCase{"TrailingSpace", "5 ", false},
                      TimeoutValueCase{"LeadingTab", "\t5", false},
                      TimeoutValueCase{"Plus", "+3", false},
                      TimeoutValueCase{"PlusZeroWithWait", "+0", true},
                      TimeoutValueCase{"SpaceZeroWithWait", " 0", true},
                      TimeoutValueCase{"Minus", "-1", false},
                      TimeoutValueCase{"Empty", "", false},
                      TimeoutValueCase{"Fraction", "3.5", false},
                      TimeoutValueCase{"Exponent", "1e3", false},
                      TimeoutValueCase{"Hexadecimal", "0x10", false},
                      TimeoutValueCase{"WithAUnit", "5s", false},
                      TimeoutValueCase{"Zero", "0", false},
                      TimeoutValueCase{"MoreThanADay", "86401", false},
                      TimeoutValueCase{"BeyondAnInteger", "99999999999", false}),
    [](const ::testing::TestParamInfo<TimeoutValueCase>& info) { return std::string(info.param.name); });

// --- Usage errors with --json -----------------------------------------------------------------

struct UsageCase {
    const char* name;
    QStringList arguments;   // FILE stands for the firmware's path
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageWithJson : public ::testing::TestWithParam<UsageCase> {};

// A program reading the events learns of the error too: one `failed` event with code 2.
TEST_P(UsageWithJson, OneFailedEventWithCodeTwo)
{
    Firmware firmware;
    QStringList arguments = GetParam().arguments;
    arguments.replaceInStrings(QStringLiteral("FILE"), firmware.path);
    CliRun run(arguments);
    EXPECT_EQ(run.waitExit(), 2) << run.said();
    ASSERT_EQ(run.lines().size(), 1u) << run.said();
    const QJsonObject event = QJsonDocument::fromJson(run.lines().front().second).object();
    EXPECT_TRUE(run.lines().front().second.startsWith("{\"event\":\"failed\",")) << run.said();
    EXPECT_EQ(event.value(QStringLiteral("code")).toInt(), 2) << run.said();
    EXPECT_EQ(event.value(QStringLiteral("port")).toString(), QString()) << run.said();
    EXPECT_FALSE(event.value(QStringLiteral("reason")).toString().isEmpty()) << run.said();
    // One line for a person: what is wrong and where the help is, never the whole help.
    EXPECT_EQ(run.err().count('\n'), 1) << run.said();
    EXPECT_TRUE(run.err().endsWith(" --help'.\n")) << run.said();
}

INSTANTIATE_TEST_SUITE_P(
    Errors, UsageWithJson,
    ::testing::Values(
        UsageCase{"NoFile", {QStringLiteral("update"), QStringLiteral("--json")}},
        UsageCase{"BadTimeout", {QStringLiteral("update"), QStringLiteral("FILE"), QStringLiteral("--json"),
                                 QStringLiteral("--timeout"), QStringLiteral("0")}},
        UsageCase{"UnknownOption", {QStringLiteral("update"), QStringLiteral("FILE"), QStringLiteral("--json"),
                                    QStringLiteral("--colour")}},
        UsageCase{"PortsWithTimeout", {QStringLiteral("ports"), QStringLiteral("--json"), QStringLiteral("--timeout"),
                                       QStringLiteral("3")}}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tovrel::cli_test
