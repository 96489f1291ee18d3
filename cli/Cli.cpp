#include "cli/Cli.h"

#include "app/CommandLine.h"
#include "app/Version.h"
#include "cli/ExitCode.h"
#include "cli/Fleet.h"
#include "cli/Options.h"
#include "cli/PortList.h"
#include "cli/PortsCommand.h"
#include "cli/Reporter.h"
#include "cli/UpdateRun.h"
#include "update/UpdateFile.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

namespace tovrel::cli {

namespace {

void say(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// A --port that names its device itself: the system's list is not needed to find it.
bool namesItsDevice(const QString& given)
{
    return given.contains(QLatin1Char('/')) || given.indexOf(QLatin1Char('=')) > 0;
}

// The ports to update: each --port resolved, or the one chosen without it.
std::optional<std::vector<PortInfo>> portsToUpdate(const Options& options, QString* error)
{
    // Walking the system's ports reads thousands of files; a bench that names its devices skips it.
    const bool walk = options.ports.isEmpty() ||
                      !std::all_of(options.ports.begin(), options.ports.end(), namesItsDevice);
    const std::vector<PortInfo> listed = walk ? listPorts() : std::vector<PortInfo>();
    std::vector<PortInfo> ports;
    if (options.ports.isEmpty()) {
        const auto port = choosePort(listed, error);
        if (!port)
            return std::nullopt;
        ports.push_back(*port);
        return ports;
    }
    for (const QString& given : options.ports) {
        const auto port = resolvePort(given, listed, error);
        if (!port)
            return std::nullopt;
        for (const PortInfo& earlier : ports) {
            if (earlier.path == port->path || earlier.name == port->name) {
                *error = QStringLiteral("Port %1 (%2) is given twice.").arg(port->name, port->path);
                return std::nullopt;
            }
        }
        ports.push_back(*port);
    }
    return ports;
}

int update(const Options& options)
{
    std::unique_ptr<Reporter> reporter;
    if (options.json)
        reporter = std::make_unique<JsonReporter>();
    else
        reporter = std::make_unique<HumanReporter>(stderrIsTerminal());

    QString error;
    const auto ports = portsToUpdate(options, &error);
    if (!ports) {
        if (options.json)
            reporter->failed(QString(), kPortNotChosen, error, 0, 0, 0);
        else
            say(stderr, QStringLiteral("tovrel-utility: %1\n").arg(error));
        return kPortNotChosen;
    }
    // The file is judged before any port is opened: a refused file never touches a device (opening
    // a port pulses DTR, which resets many boards).
    UpdateFile file;
    QString refusal;
    if (!file.load(options.file, &refusal))
        refusal = QStringLiteral("Could not read %1: %2").arg(QFileInfo(options.file).fileName(), refusal);
    else if (!file.hasLinesToSend())
        refusal = QStringLiteral("%1 has no line to send before the end mark ';'").arg(options.file);
    if (!refusal.isEmpty()) {
        reporter->failed(ports->size() == 1 ? ports->front().name : QStringLiteral("all"), kFileRefused, refusal,
                         0, 0, 0);
        reporter->finish();
        return kFileRefused;
    }
    if (ports->size() > 1)
        return Fleet(*ports, options, *reporter).run();
    const int code = UpdateRun(ports->front(), options, file, *reporter).run();
    reporter->finish();
    return code;
}

} // namespace

int runSubcommand(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QString error;
    const std::optional<Options> options = parseOptions(arguments, &error);
    if (!options) {
        say(stderr, QStringLiteral("tovrel-utility: %1\n\n").arg(error) + CommandLine::usage(arguments));
        return kUsageError;
    }
    if (options->help) {
        say(stdout, CommandLine::usage(arguments));
        return kCompleted;
    }

    // A reader of the progress or events that goes away (`| head`) must not end an update
    // half-way: writes to it fail instead and the update runs to its end.
    std::signal(SIGPIPE, SIG_IGN);
    // No window, no display, no platform plugin: whatever QT_QPA_PLATFORM and DISPLAY say.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(Version::kName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(Version::kVersion));
    if (options->command == Options::Command::Ports)
        return listPortsCommand(*options);
    return update(*options);
}

} // namespace tovrel::cli
