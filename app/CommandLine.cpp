#include "app/CommandLine.h"

#include "app/App.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>

namespace tovrel {

namespace {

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
    if (parsed.ok && !parser.positionalArguments().isEmpty()) {
        parsed.ok = false;
        parsed.error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst());
    }
    parsed.help = parsed.ok && parser.isSet(help);
    parsed.version = parsed.ok && parser.isSet(version);

    // Qt names the program as it was started, or not at all before the application exists: the
    // usage line names it the same way in both cases.
    const QString program = arguments.isEmpty() ? QString() : QFileInfo(arguments.constFirst()).fileName();
    QString options = parser.helpText();
    options.remove(0, options.indexOf(QLatin1Char('\n')) + 1);
    parsed.usage = QStringLiteral("Usage: %1 [options]\n").arg(program) + options;
    return parsed;
}

void write(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

std::optional<int> respond(const Parsed& parsed)
{
    if (!parsed.ok) {
        write(stderr, QStringLiteral("tovrel-utility: %1\n\n").arg(parsed.error) + parsed.usage);
        return CommandLine::kUsageError;
    }
    if (parsed.version) {
        write(stdout, QStringLiteral("%1 %2\n").arg(QLatin1String(App::kName), QLatin1String(App::kVersion)));
        return 0;
    }
    if (parsed.help) {
        write(stdout, parsed.usage);
        return 0;
    }
    return std::nullopt;
}

} // namespace

std::optional<int> CommandLine::answerEarly(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const Parsed parsed = parse(arguments);
    // What this parser does not know may be Qt's; only the application object can tell.
    if (!parsed.ok)
        return std::nullopt;
    return respond(parsed);
}

std::optional<int> CommandLine::answer(const QStringList& arguments)
{
    return respond(parse(arguments));
}

} // namespace tovrel
