#include "cli/Cli.h"

#include "program/CommandLine.h"
#include "program/Version.h"
#include "cli/ArgumentText.h"
#include "cli/CheckCommand.h"
#include "cli/ExitCode.h"
#include "cli/Fleet.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "cli/PortList.h"
#include "cli/PortsCommand.h"
#include "cli/Station.h"
#include "cli/System.h"
#include "cli/RunReport.h"
#include "cli/HumanReporter.h"
#include "cli/JsonReporter.h"
#include "cli/UpdateRun.h"
#include "link/PortCatalogue.h"
#include "platform/QtSerial.h"
#include "platform/QtTimer.h"
#include "platform/SignalCloser.h"
#include "platform/Sha256.h"
#include "update/UpdateFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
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

// How often a port waited for (--wait) is looked for.
constexpr int kWaitLookMs = 250;

// A --port that names its device itself: the system's list is not needed to find it.
bool namesItsDevice(const QString& given)
{
    if (given.startsWith(QLatin1String("serial:")) || given.startsWith(QLatin1String("usb:")))
        return false;
    return given.contains(QLatin1Char('/')) || given.indexOf(QLatin1Char('=')) > 0;
}

// A run that ends before anything is opened (bad usage): one line on standard error, what is
// wrong and where the help is, and to a program reading --json a `failed` event too.
int endEarly(int code, const QString& error, bool json, const QStringList& arguments)
{
    if (json) {
        Output out(STDOUT_FILENO);
        JsonReporter(out).failed(QString(), code, error);
    }
    say(stderr, usageErrorLine(error, arguments));
    return code;
}

// The ports to update: each --port resolved, or the one chosen without it. On an error, `code`
// is the exit code; `absent` says that a port is not there (yet), which waiting may mend.
std::optional<std::vector<SerialPort>> findPorts(const Options& options, QString* error, int* code, bool* absent)
{
    *code = kPortNotChosen;
    *absent = false;
    // Walking the system's ports reads thousands of files; a bench that names its devices skips it.
    const bool walk = options.ports.isEmpty() ||
                      !std::all_of(options.ports.begin(), options.ports.end(), namesItsDevice);
    QString listProblem;
    const std::vector<SerialPort> listed = walk ? listPorts(&listProblem) : std::vector<SerialPort>();
    if (!listProblem.isEmpty()) {
        // A test's list file that went bad while it was waited on.
        *error = listProblem;
        *code = kUsageError;
        return std::nullopt;
    }
    std::vector<SerialPort> ports;
    if (options.ports.isEmpty()) {
        const auto port = choosePort(listed, error);
        if (!port) {
            *absent = std::none_of(listed.begin(), listed.end(), looksLikeDevice);
            return std::nullopt;
        }
        ports.push_back(*port);
        return ports;
    }
    for (const QString& given : options.ports) {
        const auto port = resolvePort(given, listed, error, absent);
        if (!port)
            return std::nullopt;
        // A path is taken as it is given; one waited for is there only once it exists.
        if (options.wait && !QFileInfo::exists(port->Path)) {
            *absent = true;
            *error = QStringLiteral("No device at ") + printable(port->Path) + QStringLiteral(" for --port ") +
                     printable(given) + QLatin1Char('.');
            return std::nullopt;
        }
        ports.push_back(*port);
    }
    *error = samePortTwice(ports);
    if (!error->isEmpty()) {
        *code = kUsageError;
        return std::nullopt;
    }
    return ports;
}

// The ports to update; with --wait, ports not there yet are looked for again until they all
// are, for up to options.waitSeconds (0: for ever) or until a signal.
std::optional<std::vector<SerialPort>> portsToUpdate(const Options& options, Output& err, QString* error, int* code)
{
    bool absent = false;
    auto ports = findPorts(options, error, code, &absent);
    if (ports || !absent || !options.wait)
        return ports;
    const QString wanted = options.ports.isEmpty() ? QStringLiteral("a port that looks like the device")
                                                   : options.ports.join(QStringLiteral(", "));
    err.write((QStringLiteral("tovrel-utility: waiting for ") + printable(wanted) +
               (options.waitSeconds > 0 ? QStringLiteral(" (up to ") + QString::number(options.waitSeconds) +
                                              QStringLiteral(" s)")
                                        : QStringLiteral(" (no time limit)")) +
               QLatin1Char('\n'))
                  .toLocal8Bit());
    QEventLoop loop;
    QElapsedTimer waited;
    waited.start();
    int stoppedBy = 0;
    SignalCloser signalPipe([&](int number) {
        stoppedBy = number;
        loop.quit();
    });
    QtSerialSystem system;
    const PortCatalogue catalogue(system);
    QtTimerFactory timers;
    PortWatcher watcher(catalogue, timers, kWaitLookMs);
    // Read again on a clock too: the time limit is kept, and a path waited for may be a
    // pseudo-terminal that the system never tells of.
    watcher.start(
        [&] {
            ports = findPorts(options, error, code, &absent);
            if (ports || !absent || (options.waitSeconds > 0 && waited.elapsed() >= options.waitSeconds * 1000LL))
                loop.quit();
        },
        PortWatcher::Poll::Always);
    loop.exec();
    watcher.stop();
    if (stoppedBy != 0) {
        *code = 128 + stoppedBy;
        *error = QStringLiteral("stopped by ") + SignalCloser::name(stoppedBy) +
                 QStringLiteral(" while waiting for the port; nothing was written to a device");
        return std::nullopt;
    }
    if (!ports && absent)
        *error += QStringLiteral(" Waited ") + QString::number(options.waitSeconds) + QStringLiteral(" s.");
    return ports;
}

int updatePorts(const Options& options, RunRecord& record, Output& err);

int update(const Options& options)
{
    // Signals stay handled until the summary and the report are written: each stage of the run
    // takes them with a handler of its own, and one that comes between stages, or again once the
    // run is ending (a double Ctrl-C), is held here instead of killing the run before it has said
    // how it ended.
    SignalCloser holdSignals(nullptr);
    // Neither ever holds up the update: a paused terminal or a slow reader waits on its own thread.
    Output out(STDOUT_FILENO);
    Output err(STDERR_FILENO);
    std::unique_ptr<Reporter> reporter;
    if (options.json)
        reporter = std::make_unique<JsonReporter>(out);
    else
        reporter = std::make_unique<HumanReporter>(HumanDisplay::ofStandardStreams(options.quiet), out, err);
    // Every end of the run goes through the record: the summary event and --report see it. A
    // worker's parent gives the run's summary.
    RunRecord record(*reporter, options.file, options.report, options.workerCopy.isEmpty(), options.log);
    const int code = record.close(updatePorts(options, record, err), err);
    SignalCloser::ignoreFromNow();
    return code;
}

int updatePorts(const Options& options, RunRecord& record, Output& err)
{
    Reporter* reporter = &record;
    QString error = record.judgeReportPath();
    int code = error.isEmpty() ? kCompleted : kUsageError;
    const auto ports = error.isEmpty() ? portsToUpdate(options, err, &error, &code) : std::nullopt;
    if (!ports) {
        if (options.json)
            reporter->failed(QString(), code, error);
        else
            err.write((QStringLiteral("tovrel-utility: ") + printable(error) + QLatin1Char('\n')).toLocal8Bit());
        return code;
    }
    const QString reportOntoInput = record.setPorts(*ports);
    if (!reportOntoInput.isEmpty()) {
        reporter->failed(ports->size() == 1 ? ports->front().Name : QStringLiteral("all"), kUsageError,
                         reportOntoInput);
        return kUsageError;
    }
    // The file is judged before any port is opened: a refused file never touches a device (opening
    // a port pulses DTR, which resets many boards). A worker reads the run's copy of what was judged.
    UpdateFile file;
    const QString source = options.workerCopy.isEmpty() ? options.file : options.workerCopy;
    const QString refusal = refusalOf(file, options.file, source);
    if (!refusal.isEmpty()) {
        reporter->failed(ports->size() == 1 ? ports->front().Name : QStringLiteral("all"), kFileRefused, refusal);
        reporter->finish();
        return kFileRefused;
    }
    const QString sha256 =
        QString::fromLatin1(Sha256::hexOf(file.bytes()));
    if (!options.workerSha256.isEmpty() && sha256 != options.workerSha256) {
        reporter->failed(ports->front().Name, kInternalError,
                         QStringLiteral("the worker's copy of the update file is not the file that was checked"));
        return kInternalError;
    }
    record.setFile(file.bytes().size(), sha256);
    if (ports->size() > 1) {
        for (const SerialPort& port : *ports)
            reporter->place(port);
        return Fleet(*ports, options, file, sha256, *reporter).run();
    }
    SerialPort port = ports->front();
    if (!options.workerSerial.isEmpty())
        port.serialNumber = options.workerSerial;
    if (!options.workerUsb.isEmpty())
        port.usbPath = options.workerUsb;
    reporter->place(port);
    code = UpdateRun(port, options, file, sha256, *reporter).run();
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
        return endEarly(kUsageError, error, asksForJson(arguments), arguments);
    if (options->help) {
        say(stdout, CommandLine::usage(arguments));
        return kCompleted;
    }
    // A file is vetted on a PC with no device and no list of ports, whatever TOVREL_PORTS says.
    if (options->command == Options::Command::Check)
        return checkFilesCommand(*options);
    const QString listProblem = portsVariableProblem();
    if (!listProblem.isEmpty())
        return endEarly(kUsageError, listProblem, options->json, arguments);

    // A reader of the progress or events that goes away (`| head`) must not end an update
    // half-way: writes to it fail instead and the update runs to its end.
    sys::ignoreBrokenPipe();
    // No window, no display, no platform plugin: whatever QT_QPA_PLATFORM and DISPLAY say.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(Version::kName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(Version::kVersion));
    if (options->command == Options::Command::Ports)
        return listPortsCommand(*options);
    if (options->command == Options::Command::Station)
        return runStation(*options);
    return update(*options);
}

} // namespace tovrel::cli
