#include "cli/Cli.h"

#include "app/App.h"
#include "app/CommandLine.h"
#include "cli/ExitCode.h"
#include "cli/Fleet.h"
#include "cli/Options.h"
#include "cli/PortList.h"
#include "cli/PortsCommand.h"
#include "cli/Reporter.h"
#include "cli/UpdateRun.h"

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

// The ports to update: each --port resolved, or the one chosen without it.
std::optional<std::vector<PortInfo>> portsToUpdate(const Options& options, QString* error)
{
    const std::vector<PortInfo> listed = listPorts();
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

// The offscreen platform never needs the session's runtime folder; a service or a CI job often has
// none, and Qt's remark about it would read as a fault in every run's output.
QtMessageHandler g_qtHandler = nullptr;

void quieterQt(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (g_qtHandler)
        g_qtHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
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
    if (ports->size() > 1)
        return Fleet(*ports, options, *reporter).run();
    const int code = UpdateRun(ports->front(), options, *reporter).run();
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
    // Never a window to show: no display is needed, and none is used where there is one.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    g_qtHandler = qInstallMessageHandler(quieterQt);
    App::declareHighDpiSupport();
    App app(argc, argv);
    if (options->command == Options::Command::Ports)
        return listPortsCommand(*options);
    return update(*options);
}

} // namespace tovrel::cli
