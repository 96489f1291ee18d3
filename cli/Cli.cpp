#include "cli/Cli.h"

#include "app/CommandLine.h"
#include "app/Version.h"
#include "cli/ArgumentText.h"
#include "cli/ExitCode.h"
#include "cli/Fleet.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "cli/PortList.h"
#include "cli/PortsCommand.h"
#include "cli/RunReport.h"
#include "cli/HumanReporter.h"
#include "cli/JsonReporter.h"
#include "cli/UpdateRun.h"
#include "update/UpdateFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

#include <unistd.h>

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

// A run that ends before anything is opened (bad usage): said on standard error, with the usage
// when given, and to a program reading --json as a `failed` event too.
int endEarly(int code, const QString& error, bool json, const QString& usage = QString())
{
    if (json) {
        Output out(STDOUT_FILENO);
        JsonReporter(out).failed(QString(), code, error);
    }
    say(stderr, QStringLiteral("tovrel-utility: ") + printable(error) + QLatin1Char('\n') +
                    (usage.isEmpty() ? QString() : QLatin1Char('\n') + usage));
    return code;
}

// The ports to update: each --port resolved, or the one chosen without it. On an error, `code`
// is the exit code.
std::optional<std::vector<PortInfo>> portsToUpdate(const Options& options, QString* error, int* code)
{
    *code = kPortNotChosen;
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
        ports.push_back(*port);
    }
    *error = samePortTwice(ports);
    if (!error->isEmpty()) {
        *code = kUsageError;
        return std::nullopt;
    }
    return ports;
}

int updatePorts(const Options& options, RunRecord& record, Output& err);

int update(const Options& options)
{
    // Neither ever holds up the update: a paused terminal or a slow reader waits on its own thread.
    Output out(STDOUT_FILENO);
    Output err(STDERR_FILENO);
    std::unique_ptr<Reporter> reporter;
    if (options.json)
        reporter = std::make_unique<JsonReporter>(out);
    else
        reporter = std::make_unique<HumanReporter>(stderrIsTerminal(), out, err);
    // Every end of the run goes through the record: the summary event and --report see it. A
    // worker's parent gives the run's summary.
    RunRecord record(*reporter, options.file, options.report, options.workerCopy.isEmpty());
    return record.close(updatePorts(options, record, err), err);
}

int updatePorts(const Options& options, RunRecord& record, Output& err)
{
    Reporter* reporter = &record;
    QString error;
    int code = kCompleted;
    const auto ports = portsToUpdate(options, &error, &code);
    if (!ports) {
        if (options.json)
            reporter->failed(QString(), code, error);
        else
            err.write((QStringLiteral("tovrel-utility: ") + printable(error) + QLatin1Char('\n')).toLocal8Bit());
        return code;
    }
    const QString reportOntoInput = record.setPorts(*ports);
    if (!reportOntoInput.isEmpty()) {
        reporter->failed(ports->size() == 1 ? ports->front().name : QStringLiteral("all"), kUsageError,
                         reportOntoInput);
        return kUsageError;
    }
    // The file is judged before any port is opened: a refused file never touches a device (opening
    // a port pulses DTR, which resets many boards). A worker reads the run's copy of what was judged.
    UpdateFile file;
    QString refusal;
    const QString source = options.workerCopy.isEmpty() ? options.file : options.workerCopy;
    if (!file.loadNative(toArgument(source), &refusal))
        refusal = QStringLiteral("Could not read ") + printable(QFileInfo(options.file).fileName()) +
                  QStringLiteral(": ") + refusal;
    else if (!file.hasLinesToSend())
        refusal = printable(options.file) + QStringLiteral(" has no line to send before the end mark ';'");
    if (!refusal.isEmpty()) {
        reporter->failed(ports->size() == 1 ? ports->front().name : QStringLiteral("all"), kFileRefused, refusal);
        reporter->finish();
        return kFileRefused;
    }
    const QString sha256 =
        QString::fromLatin1(QCryptographicHash::hash(file.bytes(), QCryptographicHash::Sha256).toHex());
    if (!options.workerSha256.isEmpty() && sha256 != options.workerSha256) {
        reporter->failed(ports->front().name, kInternalError,
                         QStringLiteral("the worker's copy of the update file is not the file that was checked"));
        return kInternalError;
    }
    record.setFile(file.bytes().size(), sha256);
    if (ports->size() > 1)
        return Fleet(*ports, options, file, sha256, *reporter).run();
    code = UpdateRun(ports->front(), options, file, sha256, *reporter).run();
    reporter->finish();
    return code;
}

} // namespace

int runSubcommand(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << fromArgument(QByteArray(argv[i]));
    QString error;
    const std::optional<Options> options = parseOptions(arguments, &error);
    if (!options)
        return endEarly(kUsageError, error, asksForJson(arguments), CommandLine::usage(arguments));
    if (options->help) {
        say(stdout, CommandLine::usage(arguments));
        return kCompleted;
    }
    const QString listProblem = portsVariableProblem();
    if (!listProblem.isEmpty())
        return endEarly(kUsageError, listProblem, options->json);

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
