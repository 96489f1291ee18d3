#include "cli/Options.h"

#include "cli/ArgumentText.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cstring>

namespace tovrel::cli {

namespace {

const QString kUpdate = QStringLiteral("update");
const QString kPorts = QStringLiteral("ports");
const QString kCheck = QStringLiteral("check");
const QString kStation = QStringLiteral("station");

} // namespace

bool isSubcommand(int argc, char** argv)
{
    return argc > 1 && (std::strcmp(argv[1], "update") == 0 || std::strcmp(argv[1], "ports") == 0 ||
                        std::strcmp(argv[1], "check") == 0 || std::strcmp(argv[1], "station") == 0);
}

std::optional<Options> parseOptions(const QStringList& arguments, QString* error)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("PORT"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), QString(), QStringLiteral("SECONDS"));
    const QCommandLineOption log(QStringLiteral("log"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption json(QStringLiteral("json"), QString());
    const QCommandLineOption wait(QStringLiteral("wait"), QString());
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")}, QString());
    const QCommandLineOption report(QStringLiteral("report"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption workerCopy(QStringLiteral("worker-copy"), QString(), QStringLiteral("PATH"));
    const QCommandLineOption workerSha256(QStringLiteral("worker-sha256"), QString(), QStringLiteral("HEX"));
    const QCommandLineOption workerSerial(QStringLiteral("worker-serial"), QString(), QStringLiteral("NUMBER"));
    parser.addOptions({help, port, timeout, log, json, wait, quiet, report, workerCopy, workerSha256, workerSerial});
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }

    Options options;
    options.help = parser.isSet(help);
    options.json = parser.isSet(json);
    options.quiet = parser.isSet(quiet);
    QStringList words = parser.positionalArguments();
    const QString command = words.takeFirst();
    options.command = command == kPorts     ? Options::Command::Ports
                      : command == kCheck   ? Options::Command::Check
                      : command == kStation ? Options::Command::Station
                                            : Options::Command::Update;
    options.wait = parser.isSet(wait);
    if (options.help)
        return options;

    if (options.command == Options::Command::Check) {
        if (parser.isSet(port) || parser.isSet(timeout) || parser.isSet(log) || options.wait || options.quiet ||
            parser.isSet(report)) {
            *error = QStringLiteral("'check' takes only files and --json; it never opens a port.");
            return std::nullopt;
        }
        if (words.isEmpty()) {
            *error = QStringLiteral("'check' needs at least one update file.");
            return std::nullopt;
        }
        options.files = words;
        return options;
    }
    if (options.command == Options::Command::Ports) {
        if (parser.isSet(timeout) || parser.isSet(log) || options.wait || options.quiet || parser.isSet(report)) {
            *error = QStringLiteral("'ports' takes only --json and --port.");
            return std::nullopt;
        }
    } else if (options.command == Options::Command::Station &&
               (parser.isSet(port) || options.wait || options.quiet || parser.isSet(report))) {
        // It takes every device that looks like one as it appears, and says only a line for each;
        // its record is the log folder and the tally.
        *error = QStringLiteral("'station' takes no --port, --wait, --quiet or --report: it updates each device "
                                "as it appears and says one line for each.");
        return std::nullopt;
    } else if (words.isEmpty()) {
        *error = QStringLiteral("'") + command + QStringLiteral("' needs the update file.");
        return std::nullopt;
    } else {
        options.file = words.takeFirst();
    }
    if (!words.isEmpty()) {
        *error = QStringLiteral("Unexpected argument '") + words.constFirst() + QStringLiteral("'.");
        return std::nullopt;
    }

    // --json is for a program, which takes the events it wants: a quiet event stream is no stream.
    if (options.quiet && options.json) {
        *error = QStringLiteral("--quiet is for a person, --json for a program: give one of them.");
        return std::nullopt;
    }
    options.ports = parser.values(port);
    for (const QString& p : options.ports) {
        if (p.isEmpty() || p.endsWith(QLatin1Char('=')) || p.startsWith(QLatin1Char('=')) ||
            p == QLatin1String("serial:") || p == QLatin1String("usb:")) {
            *error = QStringLiteral("--port needs a port name, a device path, NAME=PATH, serial:NUMBER or usb:PATH.");
            return std::nullopt;
        }
        if (options.ports.count(p) > 1) {
            *error = QStringLiteral("Port '") + p + QStringLiteral("' is given twice.");
            return std::nullopt;
        }
    }
    if (parser.isSet(timeout)) {
        // Digits only: toInt alone also takes " 5", "5 " and "+3", which a script never means.
        const QString given = parser.value(timeout);
        bool ok = !given.isEmpty() && std::all_of(given.begin(), given.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        options.timeoutSeconds = ok ? given.toInt(&ok) : 0;
        // A day is far beyond any device's slowest line; a larger number is a typing slip. 0 is
        // only a wait for ever: a device that stops answering still ends the update.
        const int least = options.wait ? 0 : 1;
        if (!ok || options.timeoutSeconds < least || options.timeoutSeconds > 86400) {
            *error = QStringLiteral("--timeout needs a whole number of seconds from %1 to 86400.").arg(least);
            return std::nullopt;
        }
    }
    options.waitSeconds = options.timeoutSeconds;
    if (options.timeoutSeconds == 0)
        options.timeoutSeconds = kDefaultTimeoutSeconds;
    options.log = parser.value(log);
    if (parser.isSet(log) && options.log.isEmpty()) {
        *error = QStringLiteral("--log needs a file (or a folder for several ports).");
        return std::nullopt;
    }
    options.report = parser.value(report);
    if (parser.isSet(report) && options.report.isEmpty()) {
        *error = QStringLiteral("--report needs a file.");
        return std::nullopt;
    }
    options.workerCopy = parser.value(workerCopy);
    options.workerSha256 = parser.value(workerSha256);
    options.workerSerial = parser.value(workerSerial);
    return options;
}

bool asksForJson(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--"))
            return false;
        if (argument == QLatin1String("--json") || argument == QLatin1String("-json"))
            return true;
    }
    return false;
}

QString usageErrorLine(const QString& error, const QStringList& arguments)
{
    QString what = printable(error);
    if (what.endsWith(QLatin1Char('.')))
        what.chop(1);
    const QString command = arguments.size() > 1 && (arguments[1] == kUpdate || arguments[1] == kPorts ||
                                                      arguments[1] == kCheck || arguments[1] == kStation)
                                ? arguments[1] + QLatin1Char(' ')
                                : QString();
    return QStringLiteral("tovrel-utility: ") + what + QStringLiteral("; see 'tovrel-utility ") + command +
           QStringLiteral("--help'.\n");
}

QString subcommandUsage()
{
    return QStringLiteral(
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
        "                 /sys).\n");
}

} // namespace tovrel::cli
