/*
 * Decides, before a window is opened, whether the command line already settles the run.
 * CommandLine::run sends a subcommand to cli::runSubcommand; other arguments lose the ones meant
 * for Qt, go through parse, which only judges, and then respond, which prints and picks the exit
 * code. An empty optional means nothing was asked for and the caller goes on; a value is the exit
 * code to end with. The help pages are built here for both routes, since runSubcommand calls
 * CommandLine::usage for a command's --help.
 */
#include "program/CommandLine.h"

#include "program/Version.h"
#include "cli/Cli.h"
#include "cli/ExitCode.h"
#include "cli/Options.h"
#include "update/Protocol.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace tovrel {

namespace {

// Qt names the program as it was started, or not at all before the application exists: the pages
// name it the same way in both cases. Started as tovrel-utility.exe or .com, it is still called
// tovrel-utility.
QString programName(const QStringList& arguments)
{
    // The list may be empty, and constFirst must not be called on an empty list. Only the last
    // part of the path is kept: /usr/bin/tovrel-utility gives tovrel-utility.
    QString program = arguments.isEmpty() ? QString() : QFileInfo(arguments.constFirst()).fileName();
#ifdef Q_OS_WIN
    // The pattern is tied to the end of the name and ignores case, so TOVREL-UTILITY.EXE loses its
    // ending while a name such as tool.exe.old stays whole.
    program.remove(QRegularExpression(QStringLiteral("\\.(exe|com)$"), QRegularExpression::CaseInsensitiveOption));
#endif
    return program;
}

// Every line of every page fits an 80-column terminal: a wrapped help breaks mid-word.
QString overviewPage(const QString& program)
{
    // Both values go in with one arg call, which fills every %1 and %2 in a single pass, so a
    // program file whose name holds %2 is still shown as it is. The exit code table is added after
    // that, which keeps any percent sign in it out of the replacement.
    return QStringLiteral(
               "Usage: %1 [--help | --version]\n"
               "       %1 update FILE [--port PORT]... [OPTIONS]\n"
               "       %1 ports [--port PORT]... [--json]\n"
               "       %1 check FILE... [--json]\n"
               "       %1 station FILE [OPTIONS]\n"
               "Services a Tovrel device over a USB serial port. Without a command it opens\n"
               "the window (it needs a display); a command never shows a window.\n"
               "\n"
               "Options:\n"
               "  -h, --help     Shows this help; COMMAND --help shows that command's.\n"
               "  -v, --version  Shows the version.\n"
               "\n"
               "Commands (no window, no display needed):\n"
               "  update   Updates the device on a port with FILE, as the window's Update does.\n"
               "  ports    Lists the serial ports: whether each looks like the device and\n"
               "           opens now, its USB serial number and path, its driver.\n"
               "  check    Judges update files without any port.\n"
               "  station  Updates every device that looks like the device as it appears.\n"
               "\n"
               "The device's line, in the window and every command:\n"
               "  %2.\n"
               "A port looks like the device when its name begins with ttyUSB or ttyACM, or\n"
               "holds COM or usbserial. Without --port, update takes the one port that looks\n"
               "like the device, even when it is the only port: a lone ttyS0 (a built-in\n"
               "port) is not taken (exit 4); name it with --port to use it.\n"
               "\n"
               "Environment:\n"
               "  TOVREL_PORTS=NAME=PATH,...  replaces the system's list of ports\n"
               "           (pseudo-terminals, simulators, tests); any other entry, or none,\n"
               "           is bad usage.\n"
               "  TOVREL_PORTS_FILE=FILE  the same, read again at every look: one\n"
               "           NAME=PATH [serial=NUMBER] [usb=PATH] [label=NAME] a line.\n"
               "  TOVREL_SYSFS=FOLDER  where drivers, latency timers and USB paths are read\n"
               "           (default /sys).\n"
               "\n")
               .arg(program, QLatin1String(protocol::kLineSettingsText)) +
           QLatin1String(cli::exitCodeTable());
}

// Shared by the update and ports pages, which join it into their text before arg runs: a %1 or %2
// written here would be replaced there as well. It is set up when the program starts, so a page
// must not be built from another file's static initialiser, where this could still be empty.
const QString kPortValues = QStringLiteral(
    "                    PORT is a name as 'ports' lists it, a device path (a\n"
    "                    /dev/serial/by-id or by-path link too), NAME=PATH,\n"
    "                    serial:NUMBER (the adapter's USB serial number) or\n"
    "                    usb:PATH (its USB port path, as 1-2.3).\n");

// Holds its own %1, so each command page fills it with a separate arg call and adds it after its
// own text has been filled.
const QString kSeeOverview =
    QStringLiteral("\nThe environment and the exit codes: '%1 --help'.\n");

// Builds the page from three pieces joined first and filled afterwards.
QString updatePage(const QString& program)
{
    // The outer parentheses make arg work on the joined text. Without them it would bind to the
    // last literal alone, and the %1 and %2 in the first piece would be printed as they stand. The
    // %HH further down survives, because arg takes only a percent sign followed by a number (or by
    // L and a number) as a place to fill.
    return (QStringLiteral(
               "Usage: %1 update FILE [--port PORT]... [--wait] [--timeout SECONDS]\n"
               "         [--log FILE] [--json | -q] [--report FILE]\n"
               "Updates the device on PORT with FILE, as the window's Update does: the\n"
               "update-start command, then FILE line by line, each line paced by the\n"
               "device's answer and sent again on silence.\n"
               "The line: %2.\n"
               "\n"
               "Options:\n"
               "  --port PORT       The port to update; repeated, every port at once.\n") +
           kPortValues +
           QStringLiteral(
               "                    Without --port: the one port that looks like the\n"
               "                    device, even when it is the only port (a lone ttyS0\n"
               "                    is not taken: exit 4).\n"
               "  --wait            A port not there yet is waited for, up to --timeout\n"
               "                    (0: for ever; the update's own time-out is then the\n"
               "                    default 30 s).\n"
               "  --timeout SECONDS No accepted line for that long ends it (default 30).\n"
               "  --log FILE        A record of every write and answer, each line with its\n"
               "                    time (and zone) and port, added to the end of FILE;\n"
               "                    each run begins with a line naming the tool, the file\n"
               "                    and its SHA-256, the port, its path and its USB serial\n"
               "                    number and path. For several ports, or when\n"
               "                    FILE is a folder (or ends in /): NAME.log in it per\n"
               "                    port, each byte of NAME but A-Z a-z 0-9 . _ - written\n"
               "                    as %HH. A log is never the update file or a port.\n"
               "  --json            One JSON object per event on standard output, each\n"
               "                    with its \"time\" (UTC, ISO 8601, milliseconds).\n"
               "  -q, --quiet       Only the outcome (one port) or the summary (several) on\n"
               "                    standard output, and errors on standard error; not\n"
               "                    with --json.\n"
               "  --report FILE     One JSON document for the run when it ends, however it\n"
               "                    ends: the file, the times and each port's outcome and\n"
               "                    counts.\n"
               "  -h, --help        Shows this help.\n"))
               .arg(program, QLatin1String(protocol::kLineSettingsText)) +
           kSeeOverview.arg(program);
}

// Joined and filled in the same way as updatePage, with the same text for PORT, so a new form of
// PORT needs describing only once.
QString portsPage(const QString& program)
{
    // Here too the markers are in the first piece, so arg has to be called on the whole sum.
    return (QStringLiteral(
               "Usage: %1 ports [--port PORT]... [--json]\n"
               "Lists the serial ports (or only the PORTs given): whether each looks like\n"
               "the device and whether it opens now, with the reason and the fix; its USB\n"
               "serial number and path, its driver and latency timer, and what a timer\n"
               "that holds answers back costs an update, with the fix; and the line the\n"
               "update uses: %2.\n"
               "\n"
               "Options:\n"
               "  --port PORT       Only this port; repeatable.\n") +
           kPortValues +
           QStringLiteral(
               "  --json            One JSON object per port on standard output.\n"
               "  -h, --help        Shows this help.\n"))
               .arg(program, QLatin1String(protocol::kLineSettingsText)) +
           kSeeOverview.arg(program);
}

// Has no %2, unlike the other pages: check opens no port, so there are no line settings to tell.
QString checkPage(const QString& program)
{
    return QStringLiteral(
               "Usage: %1 check FILE... [--json]\n"
               "Judges each FILE as update does, without any port: 'ok' with the number of\n"
               "lines to send and the SHA-256 of the file, or why it is refused (exit 3).\n"
               "A FILE beginning with - goes after --.\n"
               "\n"
               "Options:\n"
               "  --json            One JSON object per file on standard output.\n"
               "  -h, --help        Shows this help.\n")
               .arg(program) +
           kSeeOverview.arg(program);
}

// Leaves kPortValues out, as station has no --port option.
QString stationPage(const QString& program)
{
    // A single literal, so arg reaches all of it without outer parentheses. The %HH in the log
    // text is no marker and stays as written.
    return QStringLiteral(
               "Usage: %1 station FILE [--timeout SECONDS] [--log FOLDER] [--json]\n"
               "         [--again] [--label usb:PATH=NAME]... [--report FILE]\n"
               "Updates every device that looks like the device as it appears, those\n"
               "already plugged in too, several at once: a row for each while it runs, one\n"
               "line per device on standard output when it ends. A device is its USB serial\n"
               "number, else its USB path, else its port; two that share a serial number\n"
               "get their USB path beside it. Each device once: one that completed and\n"
               "comes back is passed over; one that failed is updated again. Ctrl-C\n"
               "(SIGTERM, SIGHUP) ends it with a tally of the devices: exit 0 when every\n"
               "device's last update completed, else 8; 130 (143, 129) when an update was\n"
               "still running: that device needs the update again.\n"
               "The line: %2.\n"
               "\n"
               "Options:\n"
               "  --timeout SECONDS No accepted line for that long ends a device's update\n"
               "                    (default 30).\n"
               "  --log FOLDER      A time-stamped record of each device's updates in\n"
               "                    FOLDER (made when missing), one file per device named\n"
               "                    by its USB serial number (SERIAL@USBPATH for two that\n"
               "                    share one), else usb-PATH, else its port, with its\n"
               "                    socket's label and _ before it; each byte but A-Z a-z\n"
               "                    0-9 . _ - written as %HH.\n"
               "  --json            One JSON object per event on standard output, each\n"
               "                    with its \"time\" (UTC, ISO 8601, milliseconds).\n"
               "  --again           Updates a device every time it appears.\n"
               "  --label usb:PATH=NAME\n"
               "                    A name for that USB socket (usb:1-1.4=fixture4), in\n"
               "                    every line, log name and event; repeatable.\n"
               "  --report FILE     One JSON line added per update as it ends (never\n"
               "                    rewritten; read it while it grows).\n"
               "  -h, --help        Shows this help.\n")
               .arg(program, QLatin1String(protocol::kLineSettingsText)) +
           kSeeOverview.arg(program);
}

// What parse found, handed to respond. When ok is false, help and version are false too and error
// says why; respond therefore looks at ok first.
struct Parsed {
    bool ok = false;
    bool help = false;
    bool version = false;
    // Either the parser's own words or the ones for a stray argument; shown only when ok is false.
    QString error;
    // Filled on every path, even a failed one, but printed only when help was asked for.
    QString usage;
};

// Works without an application object and prints nothing. It calls QCommandLineParser::parse,
// which reports a problem to its caller, where process would print it and end the program itself.
// The first argument must be the program's name, because the parser skips it.
Parsed parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Services a Tovrel device over a USB serial port."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version."));
    parser.addOption(help);
    parser.addOption(version);

    Parsed parsed;
    // False for an unknown option. With the parser's default settings a single dash starts a run
    // of one-letter options: -vh sets both version and help, and -platform is read as p, l, a and
    // so on and refused, which is why Qt's arguments have to be gone by now.
    parsed.ok = parser.parse(arguments);
    parsed.error = parser.errorText();
    // The parser accepts loose words, but without a subcommand there is no use for one. A mistyped
    // command such as "updat" ends here instead of opening the window. Only the first word is
    // named, and an error the parser already found is kept.
    if (parsed.ok && !parser.positionalArguments().isEmpty()) {
        parsed.ok = false;
        parsed.error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst());
    }
    // Read after the check for loose words, so "--help extra" counts as bad usage and shows no
    // help.
    parsed.help = parsed.ok && parser.isSet(help);
    parsed.version = parsed.ok && parser.isSet(version);

    parsed.usage = overviewPage(programName(arguments));
    return parsed;
}

void write(std::FILE* stream, const QString& text)
{
    // The converted bytes are a temporary that lives until this statement ends, which is long
    // enough for fputs to read them through constData.
    std::fputs(text.toLocal8Bit().constData(), stream);
    // Pushes the text out now, so it does not sit in the buffer while the program goes on or ends.
    std::fflush(stream);
}

// The order settles what wins: an error before anything else, then version before help, so -v -h
// prints only the version and returns 0.
std::optional<int> respond(const Parsed& parsed)
{
    if (!parsed.ok) {
        // Goes to standard error, so a script reading standard output never takes it for an
        // answer. The argument list is passed empty because Parsed does not carry it.
        write(stderr, cli::usageErrorLine(parsed.error, {}));
        return CommandLine::kUsageError;
    }
    if (parsed.version) {
        write(stdout, QStringLiteral("%1 %2\n").arg(QLatin1String(Version::kName), QLatin1String(Version::kVersion)));
        return 0;
    }
    if (parsed.help) {
        write(stdout, parsed.usage);
        return 0;
    }
    // Valid arguments that ask for nothing, such as the program's name alone: the caller carries
    // on.
    return std::nullopt;
}

// Qt's own arguments (QGuiApplication, QApplication and the xcb platform), which the window's
// command line lets through to Qt; Qt also takes each with two dashes.
const char* const kQtValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                       "geometry", "qwindowtitle", "title", "qwindowicon", "icon", "display",
                                       "session", "style", "stylesheet", "name", "visual"};
// These take no value, so only the word itself is dropped and the argument after it is kept.
const char* const kQtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};
// Compared by their beginning, as the value is part of the same word: style=fusion matches
// "style=". The equals sign keeps a longer word such as "styles" from matching.
const char* const kQtJoinedOptions[] = {"style=", "stylesheet=", "qmljsdebugger="};

} // namespace

// Returns the arguments in their order without the ones for Qt, which parse would refuse. From
// tool, -platform, offscreen, --help it keeps tool and --help: "platform" matches at index 1, the
// step past its value skips index 2, and index 3 is kept.
QStringList CommandLine::withoutQtArguments(const QStringList& arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Two dashes are tested before one, since --style also begins with a single dash and would
        // otherwise be cut to "-style". An argument without a dash gives an empty word, which
        // matches no name in the tables, so it is kept.
        QString word = argument.startsWith(QLatin1String("--")) ? argument.mid(2)
                       : argument.startsWith(QLatin1Char('-')) ? argument.mid(1)
                                                               : QString();
        auto is = [&word](const char* name) { return word == QLatin1String(name); };
        auto begins = [&word](const char* name) { return word.startsWith(QLatin1String(name)); };
        // Index 0 is the program's name and is kept whatever it looks like.
        if (i > 0 && std::any_of(std::begin(kQtValueOptions), std::end(kQtValueOptions), is)) {
            // Steps over the value without looking at it, so "-title --help" loses both words.
            // When the option is the last argument, the index runs past the end and the loop
            // stops.
            ++i;
            continue;
        }
        if (i > 0 && (std::any_of(std::begin(kQtFlagOptions), std::end(kQtFlagOptions), is) ||
                      std::any_of(std::begin(kQtJoinedOptions), std::end(kQtJoinedOptions), begins)))
            continue;
        kept << argument;
    }
    return kept;
}

// The page depends only on the word straight after the program's name, matched exactly. An option
// there, an unknown word or nothing at all gives the overview.
QString CommandLine::usage(const QStringList& arguments)
{
    // A command's page for COMMAND --help: its usage and options only.
    const QString program = programName(arguments);
    // A list with the program's name alone, or an empty one, has no index 1 to read.
    const QString command = arguments.size() > 1 ? arguments[1] : QString();
    if (command == QLatin1String("update"))
        return updatePage(program);
    if (command == QLatin1String("ports"))
        return portsPage(program);
    if (command == QLatin1String("check"))
        return checkPage(program);
    if (command == QLatin1String("station"))
        return stationPage(program);
    return overviewPage(program);
}

// To be called before any application object exists, as runSubcommand creates its own
// QCoreApplication. A subcommand comes back with an exit code in every case, never with the empty
// optional that lets the caller go on.
std::optional<int> CommandLine::run(int argc, char** argv)
{
    // The subcommands never show the window.
    if (cli::isSubcommand(argc, argv))
        return cli::runSubcommand(argc, argv);
    return answerEarly(argc, argv);
}

// Reads the raw argv, so --help and --version are answered on a machine without a display. Qt has
// not yet taken its own arguments out at this point, so they are filtered here.
std::optional<int> CommandLine::answerEarly(int argc, char** argv)
{
    // Index 0 is copied too: parse expects the program's name first, and the help page prints it.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return respond(parse(withoutQtArguments(arguments)));
}

// Judges the list as given, with no filtering: a Qt argument still in it, such as -platform, comes
// out as bad usage.
std::optional<int> CommandLine::answer(const QStringList& arguments)
{
    return respond(parse(arguments));
}

} // namespace tovrel
