/*
 * Turns an argument list into an exit code, or into nothing, which lets the start-up go on. One
 * pass judges the list and builds the usage text into a single value, and a second step prints
 * what that value calls for. The early entry takes the raw argv, so it first drops the arguments
 * meant for Qt; the later one expects a list from which Qt has already removed them.
 */
#include "app/CommandLine.h"

#include "app/Version.h"
#include "cli/ExitCode.h"
#include "cli/Options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace tovrel {

namespace {

// help and version are set only when ok is true; usage is filled in either case.
struct Parsed {
    bool ok = false;
    bool help = false;
    bool version = false;
    QString error;
    QString usage;
};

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
    parsed.ok = parser.parse(arguments);
    parsed.error = parser.errorText();
    // The parser accepts loose words, so they are refused here: "tovrel-utility foo" parses, then
    // fails with "Unexpected argument 'foo'."
    if (parsed.ok && !parser.positionalArguments().isEmpty()) {
        parsed.ok = false;
        parsed.error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst());
    }
    // Both requests depend on ok, so "--help foo" ends as a usage error and shows no help.
    parsed.help = parsed.ok && parser.isSet(help);
    parsed.version = parsed.ok && parser.isSet(version);

    // Qt names the program as it was started, or not at all before the application exists: the
    // usage line names it the same way in both cases.
    QString program = arguments.isEmpty() ? QString() : QFileInfo(arguments.constFirst()).fileName();
#ifdef Q_OS_WIN
    // Started as tovrel-utility.exe or .com, it is still called tovrel-utility.
    program.remove(QRegularExpression(QStringLiteral("\\.(exe|com)$"), QRegularExpression::CaseInsensitiveOption));
#endif
    QString options = parser.helpText();
    // Drops the parser's own first line, which the lines below replace. Without a newline indexOf
    // gives -1, and nothing is removed.
    options.remove(0, options.indexOf(QLatin1Char('\n')) + 1);
    // One arg call fills every %1. The options text is joined on afterwards, so a percent sign in
    // it is left as it is.
    parsed.usage = QStringLiteral("Usage: %1 [options]\n"
                                  "       %1 update FILE [--port PORT]... [--wait] [--timeout SECONDS] [--log FILE] [--json | -q] [--report FILE]\n"
                                  "       %1 ports [--port PORT]... [--json]\n"
                                  "       %1 check FILE... [--json]\n"
                                  "       %1 station FILE [--timeout SECONDS] [--log FOLDER] [--json]\n")
                       .arg(program) +
                   options + QLatin1Char('\n') + cli::subcommandUsage() + QLatin1Char('\n') +
                   QLatin1String(cli::exitCodeTable());
    return parsed;
}

void write(std::FILE* stream, const QString& text)
{
    // fputs adds no newline: each text has to bring its own.
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

std::optional<int> respond(const Parsed& parsed)
{
    // The order decides between requests: an error comes first, and "-v -h" prints only the
    // version.
    if (!parsed.ok) {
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
    return std::nullopt;
}

// Qt's own arguments (QGuiApplication, QApplication and the xcb platform), which the window's
// command line lets through to Qt; Qt also takes each with two dashes.
const char* const kQtValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                       "geometry", "qwindowtitle", "title", "qwindowicon", "icon", "display",
                                       "session", "style", "stylesheet", "name", "visual"};
const char* const kQtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};
// Matched as prefixes, since the value sits in the same argument ("-style=fusion"); the argument
// after it is kept.
const char* const kQtJoinedOptions[] = {"style=", "stylesheet=", "qmljsdebugger="};

} // namespace

QStringList CommandLine::withoutQtArguments(const QStringList& arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // An argument without a dash leaves word empty, which matches none of the names, so it is
        // kept.
        QString word = argument.startsWith(QLatin1String("--")) ? argument.mid(2)
                       : argument.startsWith(QLatin1Char('-')) ? argument.mid(1)
                                                               : QString();
        auto is = [&word](const char* name) { return word == QLatin1String(name); };
        auto begins = [&word](const char* name) { return word.startsWith(QLatin1String(name)); };
        // Index 0 is the program's name and stays, whatever it looks like.
        if (i > 0 && std::any_of(std::begin(kQtValueOptions), std::end(kQtValueOptions), is)) {
            // Steps over the value too: "-platform offscreen -v" leaves just "-v" after the
            // program's name. If the option comes last, i passes the end and the loop stops.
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

QString CommandLine::usage(const QStringList& arguments)
{
    // Only the program's name is passed on, so the other arguments cannot affect the text.
    return parse(arguments.mid(0, 1)).usage;
}

std::optional<int> CommandLine::answerEarly(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Qt has not seen these arguments yet, and the parser would reject its options as unknown.
    return respond(parse(withoutQtArguments(arguments)));
}

std::optional<int> CommandLine::answer(const QStringList& arguments)
{
    return respond(parse(arguments));
}

} // namespace tovrel
