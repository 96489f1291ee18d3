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
struct Case {
    const char* name;
    QStringList arguments;
    // Whether Qt has a platform to start on; errors are found before Qt starts, so with or without.
    bool offscreen;
    int exitCode;
    QString out;        // all of standard output
    QString errorHas;   // standard error's one line holds this; empty: standard error stays empty
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Holds no state: each case runs as a test of its own, so one failing command line does not keep
// the others from running.
class CommandLine : public ::testing::TestWithParam<Case> {};

// Starts the program once with the case's arguments and compares exit code, standard output and
// standard error. The two streams are judged apart, so an error message that lands on standard
// output fails the case even when its words are right.
TEST_P(CommandLine, AnswersWithExitCodeAndText)
{
    const Case& c = GetParam();
    // A fresh folder for each case. It is removed when this object goes out of scope, so it has to
    // live until the program has ended.
    QTemporaryDir runtimeDir;
    ASSERT_TRUE(runtimeDir.isValid());
    QProcessEnvironment environment = tovrel::test::withoutDisplay();
    // Keeps Qt from remarking on a missing runtime folder, so any word on stderr is the program's.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
    // When offscreen is false nothing is added, and the program runs in the environment
    // withoutDisplay gave. Those cases can pass only if the answer comes without a display, or if
    // the arguments name a platform themselves, as the two with '-platform offscreen' do.
    if (c.offscreen)
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    const ToolRun run = runTool(kProgram, c.arguments, environment);
    // Made once and attached to every check, so whichever fails first also shows the command and
    // its result.
    const std::string said = tovrel::test::describe(kProgram, c.arguments, run);

    // An ASSERT, because the exit code and the output of a run that did not finish tell nothing.
    // The checks after it are EXPECTs, so one run reports everything that differs.
    ASSERT_TRUE(run.finished) << said;
    EXPECT_EQ(run.exitCode, c.exitCode) << said;
    // Equality and not a search: an additional line, or a missing newline at the end, fails too.
    EXPECT_EQ(QString::fromLocal8Bit(run.out), c.out) << said;
    const QString err = QString::fromLocal8Bit(run.err);
    // The empty text needs its own branch. Every string contains the empty string, so the search
    // below would pass even if the program printed a warning beside a correct answer.
    if (c.errorHas.isEmpty()) {
        EXPECT_TRUE(err.isEmpty()) << said;
    } else {
        EXPECT_TRUE(err.contains(c.errorHas)) << said;
        // What is wrong and where the help is, on one line: the whole help would push the error
        // off a small terminal.
        EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << said;
        // The prefix names the program, which tells the reader whose error it is when several
        // tools write to one terminal.
        EXPECT_TRUE(err.startsWith(QStringLiteral("tovrel-utility: "))) << said;
        // The line must end by pointing to a help: "; see 'tovrel-utility --help'." or, with the
        // optional group, "; see 'tovrel-utility update --help'.". The space belongs to the group,
        // so both forms have exactly one space before --help. A case for a command not named in
        // the group needs it added here.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("; see 'tovrel-utility (update |ports |check )?--help'\\.\\n$"))
                        .match(err)
                        .hasMatch())
            << said;
    }
}

// Expected by every case with exit code 2: bad usage leaves standard output empty. '--version
// extra' is the telling one, since the version must not be printed before the stray argument is
// noticed.
const QString kNoOutput;

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    ::testing::Values(
        Case{"VersionLong", {QStringLiteral("--version")}, false, 0, kVersionText, {}},
        Case{"VersionShort", {QStringLiteral("-v")}, false, 0, kVersionText, {}},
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
        // Qt takes its own arguments (and the platform one lets it start without a display).
        Case{"QtArgumentsWithVersion",
             {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-style"),
              QStringLiteral("Fusion"), QStringLiteral("--version")},
             false, 0, kVersionText, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Another spelling of a help request, or one among other arguments, gives the very page the plain
// request gives. What the pages hold is read from the program by the help page tests here and by
// the documents tests, which hold them together with the manual page.
struct SameAnswer {
    const char* name;
    QStringList arguments;
    QStringList plain;
};

void PrintTo(const SameAnswer& c, std::ostream* os) { *os << c.name; }

class HelpSpelling : public ::testing::TestWithParam<SameAnswer> {};

TEST_P(HelpSpelling, GivesThePageOfThePlainRequest)
{
    const SameAnswer& c = GetParam();
    const ToolRun run = runTool(kProgram, c.arguments, tovrel::test::withoutDisplay());
    const ToolRun plain = runTool(kProgram, c.plain, tovrel::test::withoutDisplay());
    const std::string said = tovrel::test::describe(kProgram, c.arguments, run);
    ASSERT_TRUE(run.finished && plain.finished) << said;
    EXPECT_EQ(run.exitCode, 0) << said;
    EXPECT_EQ(plain.exitCode, 0) << tovrel::test::describe(kProgram, c.plain, plain);
    EXPECT_TRUE(run.err.isEmpty()) << said;
    EXPECT_TRUE(plain.out.startsWith("Usage: tovrel-utility ")) << said;
    EXPECT_EQ(QString::fromLocal8Bit(run.out), QString::fromLocal8Bit(plain.out)) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, HelpSpelling,
    ::testing::Values(
        SameAnswer{"HelpShort", {QStringLiteral("-h")}, {QStringLiteral("--help")}},
        // Qt takes its own arguments (and the platform one lets it start without a display).
        SameAnswer{"QtArgumentsWithHelp", {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-h")},
                   {QStringLiteral("--help")}},
        SameAnswer{"UpdateHelpAfterItsFile", {QStringLiteral("update"), QStringLiteral("f.HEX"), QStringLiteral("--help")},
                   {QStringLiteral("update"), QStringLiteral("--help")}},
        SameAnswer{"UpdateHelpShort", {QStringLiteral("update"), QStringLiteral("-h")},
                   {QStringLiteral("update"), QStringLiteral("--help")}},
        SameAnswer{"CheckHelpAfterItsFile", {QStringLiteral("check"), QStringLiteral("f.HEX"), QStringLiteral("--help")},
                   {QStringLiteral("check"), QStringLiteral("--help")}}),
    [](const ::testing::TestParamInfo<SameAnswer>& info) { return std::string(info.param.name); });

// Each help page: within 80 columns, its own usage first, its own options and no other
// command's; the line settings wherever a port is opened or listed.
struct Page {
    const char* name;
    QStringList arguments;
    const char* usage;           // the first line begins so
    QStringList has;             // options and words the page holds
    QStringList hasNot;          // other commands' usage and the overview's tables
};

void PrintTo(const Page& p, std::ostream* os) { *os << p.name; }

class HelpPage : public ::testing::TestWithParam<Page> {};

const QString kLineSettings = QStringLiteral("115200 baud, 8 data bits, no parity, 1 stop bit, no flow control");

TEST_P(HelpPage, FitsEightyColumnsAndShowsOnlyItsCommand)
{
    const Page& p = GetParam();
    const ToolRun run = runTool(kProgram, p.arguments, tovrel::test::withoutDisplay());
    const std::string said = tovrel::test::describe(kProgram, p.arguments, run);
    ASSERT_TRUE(run.finished) << said;
    ASSERT_EQ(run.exitCode, 0) << said;
    EXPECT_TRUE(run.err.isEmpty()) << said;
    const QString page = QString::fromUtf8(run.out);
    for (const QString& line : page.split(QLatin1Char('\n')))
        EXPECT_LE(line.size(), 80) << line.toStdString();
    EXPECT_TRUE(page.startsWith(QLatin1String(p.usage))) << said;
    for (const QString& text : p.has)
        EXPECT_TRUE(page.contains(text)) << text.toStdString() << "\n" << said;
    for (const QString& text : p.hasNot)
        EXPECT_FALSE(page.contains(text)) << text.toStdString() << "\n" << said;
}

const QStringList kOverviewOnly{QStringLiteral("Exit codes:"), QStringLiteral("TOVREL_PORTS=")};

INSTANTIATE_TEST_SUITE_P(
    Pages, HelpPage,
    ::testing::Values(
        Page{"Overview",
             {QStringLiteral("--help")},
             "Usage: tovrel-utility [",
             {QStringLiteral("\n       tovrel-utility update FILE "), QStringLiteral("\n       tovrel-utility ports "),
              QStringLiteral("\n       tovrel-utility check FILE... [--json]\n"),
              QStringLiteral("\n       tovrel-utility station FILE "), kLineSettings,
              QStringLiteral("even when it is the only port"), QStringLiteral("ttyS0"), QStringLiteral("exit 4"),
              QStringLiteral("Exit codes:"), QStringLiteral("TOVREL_PORTS_FILE=")},
             {QStringLiteral("the only\n port, else"), QStringLiteral("--report FILE")}},
        Page{"Update",
             {QStringLiteral("update"), QStringLiteral("--help")},
             "Usage: tovrel-utility update FILE ",
             {QStringLiteral("--port PORT"), QStringLiteral("--wait"), QStringLiteral("--timeout SECONDS"),
              QStringLiteral("--log FILE"), QStringLiteral("--json"), QStringLiteral("-q, --quiet"),
              QStringLiteral("--report FILE"), QStringLiteral("serial:NUMBER"), QStringLiteral("usb:PATH"),
              QStringLiteral("even when it is the only port"), QStringLiteral("exit 4"), kLineSettings},
             QStringList{QStringLiteral("tovrel-utility ports"), QStringLiteral("tovrel-utility check"),
                         QStringLiteral("tovrel-utility station"), QStringLiteral("-v, --version")} +
                 kOverviewOnly},
        Page{"Ports",
             {QStringLiteral("ports"), QStringLiteral("--help")},
             "Usage: tovrel-utility ports [--port PORT]... [--json]\n",
             {QStringLiteral("--port PORT"), QStringLiteral("--json"), QStringLiteral("serial:NUMBER"),
              QStringLiteral("usb:PATH"), kLineSettings},
             QStringList{QStringLiteral("tovrel-utility update"), QStringLiteral("tovrel-utility check"),
                         QStringLiteral("tovrel-utility station"), QStringLiteral("--timeout"),
                         QStringLiteral("--log")} +
                 kOverviewOnly},
        Page{"Check",
             {QStringLiteral("check"), QStringLiteral("--help")},
             "Usage: tovrel-utility check FILE... [--json]\n",
             {QStringLiteral("--json"), QStringLiteral("SHA-256"), QStringLiteral("exit 3")},
             QStringList{QStringLiteral("tovrel-utility update"), QStringLiteral("tovrel-utility ports"),
                         QStringLiteral("tovrel-utility station"), QStringLiteral("--port"),
                         QStringLiteral("--timeout"), QStringLiteral("baud")} +
                 kOverviewOnly},
        Page{"Station",
             {QStringLiteral("station"), QStringLiteral("--help")},
             "Usage: tovrel-utility station FILE ",
             {QStringLiteral("--timeout SECONDS"), QStringLiteral("--log FOLDER"), QStringLiteral("--json"),
              QStringLiteral("Ctrl-C"), kLineSettings},
             QStringList{QStringLiteral("tovrel-utility update"), QStringLiteral("tovrel-utility ports"),
                         QStringLiteral("tovrel-utility check"), QStringLiteral("--port PORT")} +
                 kOverviewOnly}),
    [](const ::testing::TestParamInfo<Page>& info) { return std::string(info.param.name); });

// The window without a display: one line that points to the commands and exit 2, judged before
// Qt, which would abort (exit 134).
TEST(WindowWithoutDisplay, SaysSoInOneLineAndExitsTwo)
{
    QTemporaryDir runtimeDir;
    ASSERT_TRUE(runtimeDir.isValid());
    for (const QString& display : {QString(), QStringLiteral(":9876")}) {
        QProcessEnvironment environment = tovrel::test::withoutDisplay();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
        environment.remove(QStringLiteral("XDG_SESSION_TYPE"));
        if (!display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), display);
        const ToolRun run = runTool(kProgram, {}, environment);
        const std::string said = tovrel::test::describe(kProgram, {}, run);
        ASSERT_TRUE(run.finished) << said;
        EXPECT_EQ(run.exitCode, 2) << said;
        EXPECT_TRUE(run.out.isEmpty()) << said;
        const QString err = QString::fromLocal8Bit(run.err);
        EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << said;
        EXPECT_TRUE(err.startsWith(QStringLiteral("tovrel-utility: cannot show the window: "))) << said;
        EXPECT_TRUE(err.endsWith(QStringLiteral("see 'tovrel-utility --help'.\n"))) << said;
    }
}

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
    // A manual tree of the test's own, so neither an installed copy of the page nor the system's
    // index can decide the result.
    QTemporaryDir manpath;
    ASSERT_TRUE(QDir().mkpath(manpath.filePath(QStringLiteral("man1"))));
    // The target's name matters: mandb takes the page's name and section from
    // man1/tovrel-utility.1, and apropos prints them as "tovrel-utility (1)".
    ASSERT_TRUE(QFile::copy(QStringLiteral(TOVREL_MANUAL_PATH), manpath.filePath(QStringLiteral("man1/tovrel-utility.1"))));
    // Builds the index that apropos searches, so it has to come after the copy; the page file
    // alone would not be found.
    const ToolRun index = runTool(QStringLiteral("mandb"), {QStringLiteral("-q"), manpath.path()});
    ASSERT_EQ(index.exitCode, 0) << index.err.toStdString();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Limits apropos to this tree, where the copied page is the only one. That is why the output
    // can be expected to start with it.
    environment.insert(QStringLiteral("MANPATH"), manpath.path());
    const ToolRun found = runTool(QStringLiteral("apropos"), {QStringLiteral("firmware")}, environment);
    EXPECT_EQ(found.exitCode, 0) << found.err.toStdString();
    EXPECT_TRUE(found.out.startsWith("tovrel-utility (1)")) << found.out.toStdString();
}

// The page as groff renders it at `columns`, runs of white space in prose left as they are.
QString renderedManual(int columns)
{
    const ToolRun page = runTool(QStringLiteral("groff"),
                                 {QStringLiteral("-man"), QStringLiteral("-Tascii"), QStringLiteral("-P-cbou"),
                                  QStringLiteral("-rLL=%1n").arg(columns - 2), QStringLiteral(TOVREL_MANUAL_PATH)});
    EXPECT_EQ(page.exitCode, 0) << page.err.toStdString();
    return QString::fromLocal8Bit(page.out);
}

QString section(const QString& manual, const QString& name, const QString& next)
{
    const qsizetype from = manual.indexOf(QLatin1Char('\n') + name + QLatin1Char('\n'));
    const qsizetype to = manual.indexOf(QLatin1Char('\n') + next + QLatin1Char('\n'));
    return from < 0 || to < from ? QString() : manual.mid(from + name.size() + 2, to - from - name.size() - 2);
}

// The synopsis reads one command a line: wide enough, each line is one whole command; at 80
// columns a long one goes on beneath its own, never beside the next.
TEST(ManualPage, SynopsisHasOneCommandALine)
{
    QStringList commands;
    for (const QString& line : section(renderedManual(300), QStringLiteral("SYNOPSIS"), QStringLiteral("DESCRIPTION"))
                                   .split(QLatin1Char('\n'))) {
        const QString simple = line.simplified();
        if (simple.isEmpty())
            continue;
        EXPECT_TRUE(simple.startsWith(QLatin1String("tovrel-utility "))) << line.toStdString();
        EXPECT_EQ(simple.count(QLatin1String("tovrel-utility")), 1) << line.toStdString();
        commands << simple;
    }
    ASSERT_EQ(commands.size(), 6) << commands.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(commands[0], "tovrel-utility [Qt options]");
    EXPECT_TRUE(commands[1].startsWith(QLatin1String("tovrel-utility update FILE [--port PORT]...")));
    EXPECT_TRUE(commands[1].endsWith(QLatin1String("[--report FILE]")));
    EXPECT_EQ(commands[2], "tovrel-utility ports [--port PORT]... [--json]");
    EXPECT_EQ(commands[3], "tovrel-utility check FILE... [--json]");
    EXPECT_TRUE(commands[4].startsWith(QLatin1String("tovrel-utility station FILE")));
    EXPECT_EQ(commands[5], "tovrel-utility --help | --version");

    const QString narrow = section(renderedManual(80), QStringLiteral("SYNOPSIS"), QStringLiteral("DESCRIPTION"));
    for (const QString& line : narrow.split(QLatin1Char('\n'))) {
        EXPECT_LE(line.size(), 80) << line.toStdString();
        EXPECT_LE(line.count(QLatin1String("tovrel-utility")), 1) << line.toStdString();
        // A continuation is set in beneath its command's name, never hyphenated.
        if (!line.trimmed().isEmpty() && !line.trimmed().startsWith(QLatin1String("tovrel-utility"))) {
            EXPECT_TRUE(line.startsWith(QLatin1String("                     "))) << line.toStdString();
        }
        EXPECT_FALSE(line.endsWith(QLatin1Char('-'))) << line.toStdString();
    }
}

// A station's logs, named alike by its help and the manual page: by the device's USB serial
// number, and SERIAL@USBPATH for two adapters that give one.
TEST(ManualPage, StationLogsNamedAsTheHelpNamesThem)
{
    const QString manual = renderedManual(300).simplified();
    EXPECT_TRUE(manual.contains(QLatin1String("one log per device: SERIAL.log (SERIAL@USBPATH.log for two adapters "
                                              "that give one serial number")))
        << manual.toStdString();
    const ToolRun help = runTool(kProgram, {QStringLiteral("station"), QStringLiteral("--help")},
                                 tovrel::test::withoutDisplay());
    const QString page = QString::fromUtf8(help.out).simplified();
    EXPECT_TRUE(page.contains(QLatin1String("one file per device named by its USB serial number (SERIAL@USBPATH "
                                            "for two that share one)")))
        << page.toStdString();
}

// What the description says of the commands and the line holds for every command there is.
TEST(ManualPage, DescriptionNamesEveryCommandWindowlessAndTheLine)
{
    const QString description =
        section(renderedManual(80), QStringLiteral("DESCRIPTION"), QStringLiteral("COMMANDS")).simplified();
    EXPECT_TRUE(description.contains(QLatin1String("The commands update, ports, check and station never show a "
                                                   "window and need no display.")))
        << description.toStdString();
    EXPECT_TRUE(description.contains(QLatin1String("115200 baud, 8 data bits, no parity, 1 stop bit, no flow "
                                                   "control")))
        << description.toStdString();
}

// A font-alternating request (.BR, .IR...) joins its arguments without spaces: prose after one
// ("\-\- . It ends when") renders as "--.Itendswhen". Two plain words in a row among its
// arguments are such prose.
TEST(ManualPage, NoProseGluedByAFontRequest)
{
    QFile page(QStringLiteral(TOVREL_MANUAL_PATH));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    // Takes the six requests that alternate two fonts, with their arguments in the second group.
    // .B and .I are left out because they put spaces between their arguments.
    const QRegularExpression request(QStringLiteral("^\\.(BR|RB|IR|RI|BI|IB) (.*)$"));
    // The quoted form is tried first, or "exit code" in quotes would fall into two pieces. The
    // quotes stay on the piece, so a quoted phrase never counts as a plain word below.
    const QRegularExpression argument(QStringLiteral("\"[^\"]*\"|\\S+"));
    // Two letters or more, with at most one comma or full stop behind. Options, lone punctuation
    // and names with a hyphen such as tovrel-utility do not match.
    const QRegularExpression word(QStringLiteral("^[A-Za-z]{2,}[,.]?$"));
    int number = 0;
    while (!page.atEnd()) {
        const QString line = QString::fromUtf8(page.readLine()).chopped(1);
        // Counted before any line is skipped, so the number in a failure is the line in the page's
        // source.
        ++number;
        const QRegularExpressionMatch match = request.match(line);
        if (!match.hasMatch())
            continue;
        QStringList words;
        for (auto it = argument.globalMatch(match.captured(2)); it.hasNext();)
            words << it.next().captured(0);
        // Starts at 1 to compare each argument with the one before it; a request with a single
        // argument has no pair and passes. In the example above, "It ends" and "ends when" are
        // each reported.
        for (qsizetype i = 1; i < words.size(); ++i)
            EXPECT_FALSE(word.match(words[i - 1]).hasMatch() && word.match(words[i]).hasMatch())
                << "line " << number << ": " << line.toStdString();
    }
}

// With no subcommand the program becomes the window program kept beside it, in the same process.
TEST(WindowHandOver, ProgramBecomesTheWindowBesideIt)
{
    EXPECT_TRUE(tovrel::test::handsOverToWindow(kProgram, QStringLiteral(TOVREL_WINDOW_PATH)));
}

// A program copied away from its window says so in one line, and the subcommands still work.
TEST(WindowHandOver, MissingWindowIsSaidInOneLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString alone = dir.filePath(QStringLiteral("tovrel-utility"));
    ASSERT_TRUE(QFile::copy(kProgram, alone));
    QProcessEnvironment environment = tovrel::test::withoutDisplay();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    const ToolRun window = runTool(alone, {}, environment);
    const std::string said = tovrel::test::describe(alone, {}, window);
    ASSERT_TRUE(window.finished) << said;
    EXPECT_EQ(window.exitCode, 1) << said;
    EXPECT_TRUE(window.out.isEmpty()) << said;
    EXPECT_TRUE(window.err.startsWith("tovrel-utility: the window did not start: " + QFile::encodeName(dir.path()) +
                                      "/../libexec/tovrel-utility/tovrel-utility-window: "))
        << said;
    EXPECT_EQ(window.err.count('\n'), 1) << said;

    const ToolRun version = runTool(alone, {QStringLiteral("--version")}, environment);
    EXPECT_EQ(version.exitCode, 0) << tovrel::test::describe(alone, {QStringLiteral("--version")}, version);
    EXPECT_EQ(QString::fromLocal8Bit(version.out), kVersionText);
}

} // namespace
