// The program's command line, run as a person runs it: answers without a display, errors in one
// line on standard error and exit code 2, Qt's own arguments left to Qt.
#include "Tool.h"

#include <gtest/gtest.h>

#include <QDir>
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
    "       tovrel-utility update FILE [--port PORT]... [--wait] [--timeout SECONDS] [--log FILE] [--json | -q] [--report FILE]\n"
    "       tovrel-utility ports [--port PORT]... [--json]\n"
    "       tovrel-utility check FILE... [--json]\n"
    "       tovrel-utility station FILE [--timeout SECONDS] [--log FOLDER] [--json]\n"
    "Services a Tovrel device over a USB serial port.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Shows this help.\n"
    "  -v, --version  Shows the version.\n"
    "\n"
    "Commands (no window, no display needed):\n"
    "  update FILE [--port PORT]... [--wait] [--timeout SECONDS] [--log FILE] [--json | -q]\n"
    "         [--report FILE]\n"
    "                 Updates the device on PORT with FILE, as the window's Update does.\n"
    "                 --port repeated updates every port at once. Without --port: the only\n"
    "                 port, else the only one that looks like the device.\n"
    "                 PORT is a name as 'ports' lists it, a device path (a /dev/serial/by-id\n"
    "                 or by-path link too), NAME=PATH, serial:NUMBER (the adapter's USB\n"
    "                 serial number) or usb:PATH (its USB port path, as 1-2.3).\n"
    "                 --wait: a port not there yet is waited for, up to --timeout (0: for\n"
    "                 ever; the update's own time-out is then the default 30 s).\n"
    "                 --timeout: no accepted line for that long ends it (default 30).\n"
    "                 --log: a time-stamped record of every write and answer, added to the\n"
    "                 end of FILE; each run begins with a line naming the tool, the file\n"
    "                 and its SHA-256, the port, its path and its USB serial number. For\n"
    "                 several ports, or when FILE is a folder (or ends in /): NAME.log in\n"
    "                 it per port, each byte of NAME but A-Z a-z 0-9 . _ - written as %HH.\n"
    "                 A log is never the update file or a port.\n"
    "                 --json: one JSON object per event on standard output.\n"
    "                 -q, --quiet: only the outcome (one port) or the summary (several)\n"
    "                 on standard output, and errors on standard error; not with --json.\n"
    "                 --report: one JSON document for the run when it ends, however it\n"
    "                 ends: the file, the times and each port's outcome and counts.\n"
    "  ports [--port PORT]... [--json]\n"
    "                 Lists the serial ports (or only the PORTs given): whether each looks\n"
    "                 like the device and whether it opens now, with the reason and the fix;\n"
    "                 its driver and latency timer, and what a timer that holds answers\n"
    "                 back costs an update, with the fix.\n"
    "  check FILE... [--json]\n"
    "                 Judges each FILE as update does, without any port: 'ok' with the\n"
    "                 number of lines to send and the SHA-256 of the file, or why it is\n"
    "                 refused (exit 3). A FILE beginning with - goes after --.\n"
    "  station FILE [--timeout SECONDS] [--log FOLDER] [--json]\n"
    "                 Updates every device that looks like the device as it appears, those\n"
    "                 already plugged in too, each once, several at once; one line per device\n"
    "                 on standard output (named by its USB serial number where it has one).\n"
    "                 A device unplugged and plugged in again is updated again. Ctrl-C\n"
    "                 (SIGTERM, SIGHUP) ends it with a tally: exit 0 when every update\n"
    "                 completed, else 8; 130 (143, 129) when an update was still running:\n"
    "                 that device needs the update again.\n"
    "Environment:\n"
    "  TOVREL_PORTS=NAME=PATH,...  replaces the system's list of ports (pseudo-terminals,\n"
    "                 simulators, tests); any other entry, or none, is bad usage.\n"
    "  TOVREL_PORTS_FILE=FILE  the same, read again at every look: one\n"
    "                 NAME=PATH [serial=NUMBER] [usb=PATH] a line.\n"
    "  TOVREL_SYSFS=FOLDER  where drivers, latency timers and USB paths are read (default\n"
    "                 /sys).\n"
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
    "  10   the device gave more answers than lines were written: an answer may have\n"
    "       been taken for the wrong line, so the update is not complete; do it again\n"
    "  129  stopped by SIGHUP, 130 by SIGINT, 143 by SIGTERM\n");

struct Case {
    const char* name;
    QStringList arguments;
    // Whether Qt has a platform to start on; errors are found before Qt starts, so with or without.
    bool offscreen;
    int exitCode;
    QString out;        // all of standard output
    QString errorHas;   // standard error's one line holds this; empty: standard error stays empty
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
        // What is wrong and where the help is, on one line: the whole help would push the error
        // off a small terminal.
        EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << said;
        EXPECT_TRUE(err.startsWith(QStringLiteral("tovrel-utility: "))) << said;
        EXPECT_TRUE(QRegularExpression(QStringLiteral("; see 'tovrel-utility (update |ports |check )?--help'\\.\\n$"))
                        .match(err)
                        .hasMatch())
            << said;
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
             QStringLiteral("'update' needs the update file; see 'tovrel-utility update --help'.")},
        Case{"UpdateUnknownOption", {QStringLiteral("update"), QStringLiteral("f.HEX"), QStringLiteral("--fast")},
             false, 2, kNoOutput, QStringLiteral("Unknown option 'fast'")},
        Case{"UpdateTimeoutNotANumber",
             {QStringLiteral("update"), QStringLiteral("f.HEX"), QStringLiteral("--timeout"), QStringLiteral("soon")},
             false, 2, kNoOutput, QStringLiteral("--timeout needs a whole number of seconds from 1 to 86400; see")},
        Case{"UpdateTimeoutZero",
             {QStringLiteral("update"), QStringLiteral("f.HEX"), QStringLiteral("--timeout"), QStringLiteral("0")},
             false, 2, kNoOutput, QStringLiteral("--timeout needs a whole number")},
        Case{"UpdatePortTwice",
             {QStringLiteral("update"), QStringLiteral("f.HEX"), QStringLiteral("--port"), QStringLiteral("ttyUSB0"),
              QStringLiteral("--port"), QStringLiteral("ttyUSB0")},
             false, 2, kNoOutput, QStringLiteral("Port 'ttyUSB0' is given twice; see")},
        Case{"UpdateTwoFiles", {QStringLiteral("update"), QStringLiteral("a.HEX"), QStringLiteral("b.HEX")}, false, 2,
             kNoOutput, QStringLiteral("Unexpected argument 'b.HEX'")},
        Case{"PortsWithLog", {QStringLiteral("ports"), QStringLiteral("--log"), QStringLiteral("x")}, false, 2,
             kNoOutput, QStringLiteral("'ports' takes only --json and --port; see")},
        Case{"UpdateHelp", {QStringLiteral("update"), QStringLiteral("--help")}, false, 0, kHelpText, {}},
        Case{"CheckHelp", {QStringLiteral("check"), QStringLiteral("--help")}, false, 0, kHelpText, {}},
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
    ASSERT_EQ(codes, (QStringList{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "129"})) << text.toStdString();

    // Read as the reader sees it, rendered: a code listed in the source but rendered with stray
    // spaces ("129 ,  130") reads as a typing slip.
    const ToolRun page = runTool(QStringLiteral("groff"), {QStringLiteral("-man"), QStringLiteral("-Tascii"),
                                                          QStringLiteral("-P-cbou"), QStringLiteral(TOVREL_MANUAL_PATH)});
    ASSERT_EQ(page.exitCode, 0) << page.err.toStdString();
    const QString manual = QString::fromLocal8Bit(page.out);
    const QString status = manual.mid(manual.indexOf(QStringLiteral("EXIT STATUS")));
    for (const QString& code : codes)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\\n +%1\\b").arg(code)).match(status).hasMatch())
            << code.toStdString() << "\n" << status.toStdString();
    EXPECT_TRUE(status.contains(QLatin1String("\n       129, 130, 143\n"))) << status.toStdString();
}

// Someone looking for a firmware tool on a bench PC asks apropos; the manual page's NAME line is
// what it searches.
TEST(ManualPage, AproposFindsItByFirmware)
{
    QTemporaryDir manpath;
    ASSERT_TRUE(QDir().mkpath(manpath.filePath(QStringLiteral("man1"))));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TOVREL_MANUAL_PATH), manpath.filePath(QStringLiteral("man1/tovrel-utility.1"))));
    const ToolRun index = runTool(QStringLiteral("mandb"), {QStringLiteral("-q"), manpath.path()});
    ASSERT_EQ(index.exitCode, 0) << index.err.toStdString();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MANPATH"), manpath.path());
    const ToolRun found = runTool(QStringLiteral("apropos"), {QStringLiteral("firmware")}, environment);
    EXPECT_EQ(found.exitCode, 0) << found.err.toStdString();
    EXPECT_TRUE(found.out.startsWith("tovrel-utility (1)")) << found.out.toStdString();
}

// A font-alternating request (.BR, .IR...) joins its arguments without spaces: prose after one
// ("\-\- . It ends when") renders as "--.Itendswhen". Two plain words in a row among its
// arguments are such prose.
TEST(ManualPage, NoProseGluedByAFontRequest)
{
    QFile page(QStringLiteral(TOVREL_MANUAL_PATH));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QRegularExpression request(QStringLiteral("^\\.(BR|RB|IR|RI|BI|IB) (.*)$"));
    const QRegularExpression argument(QStringLiteral("\"[^\"]*\"|\\S+"));
    const QRegularExpression word(QStringLiteral("^[A-Za-z]{2,}[,.]?$"));
    int number = 0;
    while (!page.atEnd()) {
        const QString line = QString::fromUtf8(page.readLine()).chopped(1);
        ++number;
        const QRegularExpressionMatch match = request.match(line);
        if (!match.hasMatch())
            continue;
        QStringList words;
        for (auto it = argument.globalMatch(match.captured(2)); it.hasNext();)
            words << it.next().captured(0);
        for (qsizetype i = 1; i < words.size(); ++i)
            EXPECT_FALSE(word.match(words[i - 1]).hasMatch() && word.match(words[i]).hasMatch())
                << "line " << number << ": " << line.toStdString();
    }
}

} // namespace
