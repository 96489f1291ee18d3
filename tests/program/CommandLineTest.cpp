// The program's command line, run as a person runs it: answers without a display, errors with the
// usage on standard error and exit code 2, Qt's own arguments left to Qt.
#include "Tool.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

using tovrel::test::runTool;
using tovrel::test::ToolRun;

const QString kProgram = QStringLiteral(TOVREL_UTILITY_PATH);
const QString kVersionText = QStringLiteral("Tovrel Utility " TOVREL_EXPECTED_VERSION "\n");
const QString kHelpText = QStringLiteral(
    "Usage: tovrel-utility [options]\n"
    "       tovrel-utility update FILE [--port PORT]... [--timeout SECONDS] [--log FILE] [--json]\n"
    "       tovrel-utility ports [--port PORT]... [--json]\n"
    "Services a Tovrel device over a USB serial port.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Shows this help.\n"
    "  -v, --version  Shows the version.\n"
    "\n"
    "Commands (no window, no display needed):\n"
    "  update FILE [--port PORT]... [--timeout SECONDS] [--log FILE] [--json]\n"
    "         [--report FILE]\n"
    "                 Updates the device on PORT with FILE, as the window's Update does.\n"
    "                 --port repeated updates every port at once. Without --port: the only\n"
    "                 port, else the only one that looks like the device.\n"
    "                 PORT is a name as 'ports' lists it, a device path, or NAME=PATH.\n"
    "                 --timeout: no accepted line for that long ends it (default 30).\n"
    "                 --log: a time-stamped record of every write and answer (a folder\n"
    "                 with one file per port when several ports are given: NAME.log,\n"
    "                 each byte of NAME but A-Z a-z 0-9 . _ - written as %HH). A log\n"
    "                 is never the update file or a port.\n"
    "                 --json: one JSON object per event on standard output.\n"
    "                 --report: one JSON document for the run when it ends, however it\n"
    "                 ends: the file, the times and each port's outcome and counts.\n"
    "  ports [--port PORT]... [--json]\n"
    "                 Lists the serial ports (or only the PORTs given): whether each looks\n"
    "                 like the device and whether it opens now, with the reason and the fix;\n"
    "                 its driver and latency timer, and what a timer that holds answers\n"
    "                 back costs an update, with the fix.\n"
    "Environment:\n"
    "  TOVREL_PORTS=NAME=PATH,...  replaces the system's list of ports (pseudo-terminals,\n"
    "                 simulators, tests); any other entry, or none, is bad usage.\n"
    "  TOVREL_SYSFS=FOLDER  where 'ports' reads drivers and latency timers (default /sys).\n"
    "\n"
    "Exit codes:\n"
    "  0    the update completed (on every port)\n"
    "  1    internal error: a worker or the log could not be started, or a worker was killed\n"
    "  2    bad usage\n"
    "  3    the update file was refused (the reason is said)\n"
    "  4    no port given and none, or several, look like the device; or the port is not known\n"
    "  5    the port did not open (the reason and the fix are said)\n"
    "  6    time-out: no line was accepted for --timeout seconds\n"
    "  7    the port was lost (device unplugged) during the update\n"
    "  8    several ports: not every port completed (see the summary)\n"
    "  9    the update completed (on every port), but a log or the report could not be written\n"
    "  129  stopped by SIGHUP, 130 by SIGINT, 143 by SIGTERM\n");
const QString kUsageLine = QStringLiteral("Usage: tovrel-utility [options]\n");

struct Case {
    const char* name;
    QStringList arguments;
    // Whether Qt has a platform to start on; errors are found before Qt starts, so with or without.
    bool offscreen;
    int exitCode;
    QString out;        // all of standard output
    QString errorHas;   // standard error holds this and the usage; empty: standard error stays empty
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, AnswersWithExitCodeAndText)
{
    const Case& c = GetParam();
    QTemporaryDir runtimeDir;
    ASSERT_TRUE(runtimeDir.isValid());
    QProcessEnvironment environment = tovrel::test::withoutDisplay();
    // Keeps Qt from remarking on a missing runtime folder, so any word on stderr is the program's.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
    if (c.offscreen)
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    const ToolRun run = runTool(kProgram, c.arguments, environment);
    const std::string said = tovrel::test::describe(kProgram, c.arguments, run);

    ASSERT_TRUE(run.finished) << said;
    EXPECT_EQ(run.exitCode, c.exitCode) << said;
    EXPECT_EQ(QString::fromLocal8Bit(run.out), c.out) << said;
    const QString err = QString::fromLocal8Bit(run.err);
    if (c.errorHas.isEmpty()) {
        EXPECT_TRUE(err.isEmpty()) << said;
    } else {
        EXPECT_TRUE(err.contains(c.errorHas)) << said;
        EXPECT_TRUE(err.contains(kUsageLine)) << said;
    }
}

const QString kNoOutput;

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    ::testing::Values(
        Case{"VersionLong", {QStringLiteral("--version")}, false, 0, kVersionText, {}},
        Case{"VersionShort", {QStringLiteral("-v")}, false, 0, kVersionText, {}},
        Case{"HelpLong", {QStringLiteral("--help")}, false, 0, kHelpText, {}},
        Case{"HelpShort", {QStringLiteral("-h")}, false, 0, kHelpText, {}},
        Case{"UnknownOption", {QStringLiteral("--frobnicate")}, true, 2, kNoOutput,
             QStringLiteral("Unknown option 'frobnicate'")},
        Case{"UnknownShortOption", {QStringLiteral("-x")}, true, 2, kNoOutput, QStringLiteral("Unknown option 'x'")},
        Case{"StrayArgument", {QStringLiteral("firmware.HEX")}, true, 2, kNoOutput,
             QStringLiteral("Unexpected argument 'firmware.HEX'")},
        Case{"StrayArgumentAfterVersion", {QStringLiteral("--version"), QStringLiteral("extra")}, true, 2, kNoOutput,
             QStringLiteral("Unexpected argument 'extra'")},
        // Without a display: the same usage and exit code, never Qt's abort.
        Case{"UnknownOptionWithoutDisplay", {QStringLiteral("--frobnicate")}, false, 2, kNoOutput,
             QStringLiteral("Unknown option 'frobnicate'")},
        Case{"StrayArgumentWithoutDisplay", {QStringLiteral("firmware.HEX")}, false, 2, kNoOutput,
             QStringLiteral("Unexpected argument 'firmware.HEX'")},
        Case{"UnknownOptionBesideQtsOwn",
             {QStringLiteral("-style"), QStringLiteral("Fusion"), QStringLiteral("--frobnicate")}, false, 2, kNoOutput,
             QStringLiteral("Unknown option 'frobnicate'")},
        // The command line's own usage errors.
        Case{"UpdateWithoutFile", {QStringLiteral("update")}, false, 2, kNoOutput,
             QStringLiteral("'update' needs the update file.")},
        Case{"UpdateUnknownOption", {QStringLiteral("update"), QStringLiteral("f.HEX"), QStringLiteral("--fast")},
             false, 2, kNoOutput, QStringLiteral("Unknown option 'fast'")},
        Case{"UpdateTimeoutNotANumber",
             {QStringLiteral("update"), QStringLiteral("f.HEX"), QStringLiteral("--timeout"), QStringLiteral("soon")},
             false, 2, kNoOutput, QStringLiteral("--timeout needs a whole number of seconds from 1 to 86400.")},
        Case{"UpdateTimeoutZero",
             {QStringLiteral("update"), QStringLiteral("f.HEX"), QStringLiteral("--timeout"), QStringLiteral("0")},
             false, 2, kNoOutput, QStringLiteral("--timeout needs a whole number")},
        Case{"UpdatePortTwice",
             {QStringLiteral("update"), QStringLiteral("f.HEX"), QStringLiteral("--port"), QStringLiteral("ttyUSB0"),
              QStringLiteral("--port"), QStringLiteral("ttyUSB0")},
             false, 2, kNoOutput, QStringLiteral("Port 'ttyUSB0' is given twice.")},
        Case{"UpdateTwoFiles", {QStringLiteral("update"), QStringLiteral("a.HEX"), QStringLiteral("b.HEX")}, false, 2,
             kNoOutput, QStringLiteral("Unexpected argument 'b.HEX'")},
        Case{"PortsWithLog", {QStringLiteral("ports"), QStringLiteral("--log"), QStringLiteral("x")}, false, 2,
             kNoOutput, QStringLiteral("'ports' takes only --json and --port.")},
        Case{"UpdateHelp", {QStringLiteral("update"), QStringLiteral("--help")}, false, 0, kHelpText, {}},
        // Qt takes its own arguments (and the platform one lets it start without a display).
        Case{"QtArgumentsWithVersion",
             {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-style"),
              QStringLiteral("Fusion"), QStringLiteral("--version")},
             false, 0, kVersionText, {}},
        Case{"QtArgumentsWithHelp",
             {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-h")},
             false, 0, kHelpText, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The exit codes are an interface: the manual page lists every code --help lists, each once.
TEST(ExitCodes, ManualPageListsEveryCodeOfTheHelp)
{
    const ToolRun help = runTool(kProgram, {QStringLiteral("--help")}, tovrel::test::withoutDisplay());
    ASSERT_EQ(help.exitCode, 0);
    const QString text = QString::fromLocal8Bit(help.out);
    const QString table = text.mid(text.indexOf(QStringLiteral("Exit codes:\n")));
    QStringList codes;
    const QRegularExpression row(QStringLiteral("^  (\\d+) "), QRegularExpression::MultilineOption);
    for (auto match = row.globalMatch(table); match.hasNext();)
        codes << match.next().captured(1);
    ASSERT_EQ(codes, (QStringList{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "129"})) << text.toStdString();

    QFile page(QStringLiteral(TOVREL_MANUAL_PATH));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString manual = QString::fromUtf8(page.readAll());
    const QString status = manual.mid(manual.indexOf(QStringLiteral(".SH EXIT STATUS")));
    for (const QString& code : codes)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\n\\.B %1\\b").arg(code)).match(status).hasMatch()) << code.toStdString();
    for (const char* signalCode : {"130", "143"})
        EXPECT_TRUE(status.contains(QLatin1String(signalCode))) << signalCode;
}

} // namespace
