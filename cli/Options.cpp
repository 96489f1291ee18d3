#include "cli/Options.h"

#include <QCommandLineParser>

#include <cstring>

namespace tovrel::cli {

namespace {

const QString kUpdate = QStringLiteral("update");
const QString kPorts = QStringLiteral("ports");

} // namespace

bool isSubcommand(int argc, char** argv)
{
    return argc > 1 && (std::strcmp(argv[1], "update") == 0 || std::strcmp(argv[1], "ports") == 0);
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
    const QCommandLineOption report(QStringLiteral("report"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption workerCopy(QStringLiteral("worker-copy"), QString(), QStringLiteral("PATH"));
    const QCommandLineOption workerSha256(QStringLiteral("worker-sha256"), QString(), QStringLiteral("HEX"));
    parser.addOptions({help, port, timeout, log, json, report, workerCopy, workerSha256});
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }

    Options options;
    options.help = parser.isSet(help);
    options.json = parser.isSet(json);
    QStringList words = parser.positionalArguments();
    const QString command = words.takeFirst();
    options.command = command == kPorts ? Options::Command::Ports : Options::Command::Update;
    if (options.help)
        return options;

    if (options.command == Options::Command::Ports) {
        if (parser.isSet(timeout) || parser.isSet(log) || parser.isSet(report)) {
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
    options.report = parser.value(report);
    if (parser.isSet(report) && options.report.isEmpty()) {
        *error = QStringLiteral("--report needs a file.");
        return std::nullopt;
    }
    options.workerCopy = parser.value(workerCopy);
    options.workerSha256 = parser.value(workerSha256);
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

QString subcommandUsage()
{
    return QStringLiteral(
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
        "  TOVREL_SYSFS=FOLDER  where 'ports' reads drivers and latency timers (default /sys).\n");
}

} // namespace tovrel::cli
