/*
 * Turns the command line into an Options, or into one message saying what is wrong with it.
 * isSubcommand looks at the raw argv; parseOptions then lets QCommandLineParser split the
 * arguments, settles the subcommand and checks the options against it, stopping at the first
 * error. asksForJson and usageErrorLine work from the unparsed arguments, so they can still serve
 * when parsing has failed.
 */
#include "cli/Options.h"

#include "cli/ArgumentText.h"

#include <QCommandLineParser>

#include <cstring>

namespace tovrel::cli {

namespace {

// isSubcommand has these words again as plain literals, since it compares argv before any QString
// is made. A new subcommand needs adding there, in parseOptions and in usageErrorLine.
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
    // Makes -port the same as --port. The price is that short options can't be joined: -hq is read
    // as one option named hq.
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
    const QCommandLineOption namesOnly(QStringLiteral("names-only"), QString());
    const QCommandLineOption workerUsb(QStringLiteral("worker-usb"), QString(), QStringLiteral("PATH"));
    const QCommandLineOption again(QStringLiteral("again"), QString());
    const QCommandLineOption label(QStringLiteral("label"), QString(), QStringLiteral("usb:PATH=NAME"));
    parser.addOptions({help, port, timeout, log, json, wait, quiet, report, workerCopy, workerSha256, workerSerial,
                       namesOnly, workerUsb, again, label});
    // parse only reports a mistake, where process would print it and end the program itself. It
    // takes the first argument to be the program's name and skips it.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }

    Options options;
    options.help = parser.isSet(help);
    options.json = parser.isSet(json);
    options.quiet = parser.isSet(quiet);
    QStringList words = parser.positionalArguments();
    // takeFirst needs a word to be there, so parseOptions is for arguments that isSubcommand has
    // accepted. Its check also matters below, where a word that is none of the other three counts
    // as update.
    const QString command = words.takeFirst();
    options.command = command == kPorts     ? Options::Command::Ports
                      : command == kCheck   ? Options::Command::Check
                      : command == kStation ? Options::Command::Station
                                            : Options::Command::Update;
    options.wait = parser.isSet(wait);
    // Returned before the checks below, so 'update --help' isn't refused for its missing file. The
    // command is already set, so the caller knows whose help is wanted.
    if (options.help)
        return options;
    options.namesOnly = parser.isSet(namesOnly);
    // Worded like the parser's own answer to an option it doesn't know.
    if (options.namesOnly && options.command != Options::Command::Ports) {
        *error = QStringLiteral("Unknown option 'names-only'.");
        return std::nullopt;
    }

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
    // The order of this chain matters: ports takes no file, so a word given to it is left for the
    // check after the chain, while station's forbidden options are told before a missing file is.
    if (options.command == Options::Command::Ports) {
        if (parser.isSet(timeout) || parser.isSet(log) || options.wait || options.quiet || parser.isSet(report)) {
            *error = QStringLiteral("'ports' takes only --json and --port.");
            return std::nullopt;
        }
    } else if (options.command == Options::Command::Station &&
               (parser.isSet(port) || options.wait || options.quiet)) {
        // It takes every device that looks like one as it appears, and says only a line for each.
        *error = QStringLiteral("'station' takes no --port, --wait or --quiet: it updates each device "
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
    // NAME=PATH needs both halves, so 'A=' and '=B' are refused, as are the two prefixes with
    // nothing after them. Ports are compared as typed: only the same spelling counts as given
    // twice.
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
        bool ok = false;
        // toInt clears ok for text such as '5s' and for a number too large for an int, so neither
        // passes as 0.
        options.timeoutSeconds = parser.value(timeout).toInt(&ok);
        // A day is far beyond any device's slowest line; a larger number is a typing slip. 0 is
        // only a wait for ever: a device that stops answering still ends the update.
        const int least = options.wait ? 0 : 1;
        if (!ok || options.timeoutSeconds < least || options.timeoutSeconds > 86400) {
            *error = QStringLiteral("--timeout needs a whole number of seconds from %1 to 86400.").arg(least);
            return std::nullopt;
        }
    }
    // Copied before the 0 is replaced, since 0 means for ever only for the wait. '--wait --timeout
    // 0' gives waitSeconds 0 and timeoutSeconds 30; '--timeout 5' gives 5 for both.
    options.waitSeconds = options.timeoutSeconds;
    if (options.timeoutSeconds == 0)
        options.timeoutSeconds = kDefaultTimeoutSeconds;
    options.log = parser.value(log);
    // An empty log stands for no log at all, so '--log=' has to be refused here or it would pass
    // as not given.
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
    options.workerUsb = parser.value(workerUsb);
    if ((parser.isSet(again) || parser.isSet(label)) && options.command != Options::Command::Station) {
        *error = QStringLiteral("--again and --label are for 'station'.");
        return std::nullopt;
    }
    options.again = parser.isSet(again);
    for (const QString& given : parser.values(label)) {
        const std::optional<SocketLabel> parsed = parseLabel(given);
        if (!parsed) {
            *error = QStringLiteral("--label needs usb:PATH=NAME, as usb:1-1.4=fixture4.");
            return std::nullopt;
        }
        // Each socket may have one name, but two sockets may share one: only usbPath is compared.
        for (const SocketLabel& earlier : options.labels) {
            if (earlier.usbPath == parsed->usbPath) {
                *error = QStringLiteral("--label names usb:") + parsed->usbPath + QStringLiteral(" twice.");
                return std::nullopt;
            }
        }
        options.labels.push_back(*parsed);
    }
    return options;
}

// Splits at the first '=', so a name may hold others. In 'usb:1-1.4=fixture4' it is at index 9:
// the path is the 5 characters from index 4, the name all from index 10. With no '=' equals is -1
// and the pieces mean nothing, so it is tested before they are used. A name of blanks is refused,
// but one with blanks around it is kept as given.
std::optional<SocketLabel> parseLabel(const QString& given)
{
    if (!given.startsWith(QLatin1String("usb:")))
        return std::nullopt;
    const qsizetype equals = given.indexOf(QLatin1Char('='));
    SocketLabel label{given.mid(4, equals - 4), given.mid(equals + 1)};
    if (equals < 0 || label.usbPath.isEmpty() || label.name.trimmed().isEmpty())
        return std::nullopt;
    return label;
}

// A lone '--' ends the options, so a '--json' after it is a file's name. The form with one dash
// counts too, as parseOptions accepts it.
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

// The final full stop goes so that the sentence can run on: "Unexpected argument 'b'." given to
// update becomes "tovrel-utility: Unexpected argument 'b'; see 'tovrel-utility update --help'."
// The command carries its own space, so nothing is left over when none is named.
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

} // namespace tovrel::cli
