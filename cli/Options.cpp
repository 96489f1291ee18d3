#include "cli/Options.h"

#include "cli/ArgumentText.h"

#include <QCommandLineParser>

#include <cstring>

namespace tovrel::cli {

namespace {

const QString kUpdate = QStringLiteral("update");
const QString kPorts = QStringLiteral("ports");
const QString kCheck = QStringLiteral("check");

} // namespace

bool isSubcommand(int argc, char** argv)
{
    return argc > 1 && (std::strcmp(argv[1], "update") == 0 || std::strcmp(argv[1], "ports") == 0 ||
                        std::strcmp(argv[1], "check") == 0);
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
    const QCommandLineOption workerCopy(QStringLiteral("worker-copy"), QString(), QStringLiteral("PATH"));
    const QCommandLineOption workerSha256(QStringLiteral("worker-sha256"), QString(), QStringLiteral("HEX"));
    const QCommandLineOption workerSerial(QStringLiteral("worker-serial"), QString(), QStringLiteral("NUMBER"));
    parser.addOptions({help, port, timeout, log, json, workerCopy, workerSha256, workerSerial});
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }

    Options options;
    options.help = parser.isSet(help);
    options.json = parser.isSet(json);
    QStringList words = parser.positionalArguments();
    const QString command = words.takeFirst();
    options.command = command == kPorts   ? Options::Command::Ports
                      : command == kCheck ? Options::Command::Check
                                          : Options::Command::Update;
    if (options.help)
        return options;

    if (options.command == Options::Command::Check) {
        if (parser.isSet(port) || parser.isSet(timeout) || parser.isSet(log)) {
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
        if (parser.isSet(timeout) || parser.isSet(log)) {
            *error = QStringLiteral("'ports' takes only --json and --port.");
            return std::nullopt;
        }
    } else if (words.isEmpty()) {
        *error = QStringLiteral("'update' needs the update file.");
        return std::nullopt;
    } else {
        options.file = words.takeFirst();
    }
    if (!words.isEmpty()) {
        *error = QStringLiteral("Unexpected argument '") + words.constFirst() + QStringLiteral("'.");
        return std::nullopt;
    }

    options.ports = parser.values(port);
    for (const QString& p : options.ports) {
        if (p.isEmpty() || p.endsWith(QLatin1Char('=')) || p.startsWith(QLatin1Char('='))) {
            *error = QStringLiteral("--port needs a port name, a device path or NAME=PATH.");
            return std::nullopt;
        }
        if (options.ports.count(p) > 1) {
            *error = QStringLiteral("Port '") + p + QStringLiteral("' is given twice.");
            return std::nullopt;
        }
    }
    if (parser.isSet(timeout)) {
        bool ok = false;
        options.timeoutSeconds = parser.value(timeout).toInt(&ok);
        // A day is far beyond any device's slowest line; a larger number is a typing slip.
        if (!ok || options.timeoutSeconds < 1 || options.timeoutSeconds > 86400) {
            *error = QStringLiteral("--timeout needs a whole number of seconds from 1 to 86400.");
            return std::nullopt;
        }
    }
    options.log = parser.value(log);
    if (parser.isSet(log) && options.log.isEmpty()) {
        *error = QStringLiteral("--log needs a file (or a folder for several ports).");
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
                                                      arguments[1] == kCheck)
                                ? arguments[1] + QLatin1Char(' ')
                                : QString();
    return QStringLiteral("tovrel-utility: ") + what + QStringLiteral("; see 'tovrel-utility ") + command +
           QStringLiteral("--help'.\n");
}

QString subcommandUsage()
{
    return QStringLiteral(
        "Commands (no window, no display needed):\n"
        "  update FILE [--port PORT]... [--timeout SECONDS] [--log FILE] [--json]\n"
        "                 Updates the device on PORT with FILE, as the window's Update does.\n"
        "                 --port repeated updates every port at once. Without --port: the only\n"
        "                 port, else the only one that looks like the device.\n"
        "                 PORT is a name as 'ports' lists it, a device path, or NAME=PATH.\n"
        "                 --timeout: no accepted line for that long ends it (default 30).\n"
        "                 --log: a time-stamped record of every write and answer, added to the\n"
        "                 end of FILE; each run begins with a line naming the tool, the file\n"
        "                 and its SHA-256, the port, its path and its USB serial number. For\n"
        "                 several ports, or when FILE is a folder (or ends in /): NAME.log in\n"
        "                 it per port, each byte of NAME but A-Z a-z 0-9 . _ - written as %HH.\n"
        "                 A log is never the update file or a port.\n"
        "                 --json: one JSON object per event on standard output.\n"
        "  ports [--port PORT]... [--json]\n"
        "                 Lists the serial ports (or only the PORTs given): whether each looks\n"
        "                 like the device and whether it opens now, with the reason and the fix;\n"
        "                 its driver and latency timer, and what a timer that holds answers\n"
        "                 back costs an update, with the fix.\n"
        "  check FILE... [--json]\n"
        "                 Judges each FILE as update does, without any port: 'ok' with the\n"
        "                 number of lines to send and the SHA-256 of the file, or why it is\n"
        "                 refused (exit 3). A FILE beginning with - goes after --.\n"
        "Environment:\n"
        "  TOVREL_PORTS=NAME=PATH,...  replaces the system's list of ports (pseudo-terminals,\n"
        "                 simulators, tests); any other entry, or none, is bad usage.\n"
        "  TOVREL_SYSFS=FOLDER  where 'ports' reads drivers and latency timers (default /sys).\n");
}

} // namespace tovrel::cli
