/*
 * Runs one worker for each port through the pool and folds what they send back into one reporter
 * and one exit code. run() settles the log folder, the pool's input and the open-file limit first,
 * then starts the workers and waits in m_loop. The pool's handlers update the Worker entries, and
 * the ending of the last worker quits the loop. Those entries are the state shared by event
 * handling, failure reports and exitCode().
 */
#include "cli/Fleet.h"

#include "cli/ArgumentText.h"
#include "cli/ExitCode.h"
#include "cli/Reporter.h"
#include "cli/RunLog.h"
#include "cli/System.h"
#include "platform/SignalCloser.h"
#include "update/UpdateFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>

#include <algorithm>

namespace tovrel::cli {

namespace {

// Tests stop the run here, between the file's check and the workers' start, to change the file.
constexpr const char* kStopBeforeWorkersVariable = "TOVREL_TEST_STOP_BEFORE_WORKERS";

} // namespace

// The line after the last accepted one, held at the total: with 10 lines, 4 accepted gives 5, and
// 10 accepted stays 10. Zero until the started event has brought a total.
int Fleet::Worker::lineInFlight() const
{
    return lines > 0 ? std::min(line + 1, lines) : 0;
}

Counts Fleet::Worker::counts() const
{
    return Counts{lineInFlight(), line, lines, resent};
}

Fleet::Fleet(std::vector<SerialPort> ports, const Options& options, const UpdateFile& file, const QString& sha256,
             Reporter& reporter)
    : m_options(options), m_file(file), m_sha256(sha256), m_reporter(reporter), m_pool(options, sha256)
{
    // Sized once and never again: the handlers made in startWorker() keep references to these
    // elements, which a reallocation would leave dangling.
    m_workers.resize(ports.size());
    for (size_t i = 0; i < ports.size(); ++i)
        m_workers[i].port = ports[i];
    // Runs from construction, so seconds() includes the checks and preparation at the head of
    // run().
    m_clock.start();
}

Fleet::~Fleet() = default;

QString Fleet::logPath(const Worker& worker) const
{
    return logInFolder(m_options.log, worker.port.Name);
}

int Fleet::run()
{
    if (!m_options.log.isEmpty()) {
        if (!QDir().mkpath(m_options.log)) {
            m_reporter.failed(QStringLiteral("all"), kInternalError,
                              QStringLiteral("cannot make the log folder ") + printable(m_options.log));
            return kInternalError;
        }
        std::vector<SerialPort> ports;
        for (const Worker& worker : m_workers)
            ports.push_back(worker.port);
        // Each log is compared with the update file and with all the ports, not just its own
        // worker's, and a clash ends the run before any worker has started.
        for (const Worker& worker : m_workers) {
            const QString input = logOntoInput(logPath(worker), RunInputs{m_options.file, ports});
            if (!input.isEmpty()) {
                m_reporter.failed(QStringLiteral("all"), kUsageError, input);
                return kUsageError;
            }
        }
    }
    QString error;
    if (!m_pool.prepare(m_file.bytes(), &error)) {
        m_reporter.failed(QStringLiteral("all"), kInternalError, error);
        return kInternalError;
    }
    // Judged before any worker starts: one that could not start would fail only its own port,
    // each after the last, and leave the system's lines about pipes on the terminal.
    const QString files = reserveOpenFiles(m_workers.size());
    if (!files.isEmpty()) {
        m_reporter.failed(QStringLiteral("all"), kInternalError, files);
        return kInternalError;
    }
    if (qEnvironmentVariableIsSet(kStopBeforeWorkersVariable))
        sys::holdThisProcess();

    // In place before the first worker starts, and kept until run() returns. A signal does not
    // quit the loop: it is passed on to the pool, and the run still waits for each worker to end.
    SignalCloser signalPipe([this](int number) {
        // The first signal says how the run ended.
        if (m_signal == 0)
            m_signal = number;
        m_pool.forward(number);
    });
    // A loop of its own, so that the reporter has heard of every port before the first worker can
    // send an event.
    for (const Worker& worker : m_workers)
        m_reporter.announce(worker.port.Name);
    for (Worker& worker : m_workers)
        startWorker(worker);
    m_pool.watch();
    // A quit() made before exec() is lost, so if the workers had all ended by now, entering the
    // loop would wait forever.
    const bool allEnded = std::all_of(m_workers.begin(), m_workers.end(), [](const Worker& w) { return w.finished; });
    if (!allEnded)
        m_loop.exec();
    m_pool.stopWatching();
    m_reporter.finish();
    return exitCode();
}

void Fleet::startWorker(Worker& worker)
{
    WorkerPool::Handlers handlers;
    handlers.event = [this, &worker](const QJsonObject& event, const QByteArray&) { handleEvent(worker, event); };
    handlers.ended = [this, &worker](int code, const QString& reason, bool silenced) {
        workerEnded(worker, code, reason, silenced);
    };
    handlers.silenced = [this, &worker](const QString& reason) { silenced(worker, reason); };
    m_pool.start(worker.port, m_options.log.isEmpty() ? QString() : logPath(worker), std::move(handlers));
}

// Progress and resend events keep running figures in the worker, so that a worker that dies
// without a last word can still be reported with counts.
void Fleet::handleEvent(Worker& worker, const QJsonObject& event)
{
    const QString kind = event.value(QStringLiteral("event")).toString();
    const QString& port = worker.port.Name;
    const int lineNumber = event.value(QStringLiteral("line")).toInt();
    const double seconds = event.value(QStringLiteral("seconds")).toDouble();
    if (kind == QLatin1String("started")) {
        worker.lines = event.value(QStringLiteral("lines")).toInt();
        m_reporter.started(port, worker.port.Path, worker.lines, event.value(QStringLiteral("sha256")).toString());
    } else if (kind == QLatin1String("progress")) {
        worker.line = lineNumber;
        m_reporter.progress(port, lineNumber, worker.lines, seconds);
    } else if (kind == QLatin1String("resend")) {
        const int leftOut = event.value(QStringLiteral("left_out")).toInt();
        // One for the line itself and one for each line left out with it: left_out 3 adds 4.
        worker.resent += 1 + leftOut;
        m_reporter.resend(port, lineNumber, event.value(QStringLiteral("cause")).toString(), leftOut);
    } else if (kind == QLatin1String("done") || kind == QLatin1String("failed")) {
        // The closing event carries final totals, which replace the running ones.
        worker.line = event.value(QStringLiteral("accepted")).toInt();
        worker.resent = event.value(QStringLiteral("resent")).toInt();
        if (kind == QLatin1String("done")) {
            m_reporter.done(port, worker.counts(), seconds);
        } else {
            // The failed event names its own line and total, and these take precedence over the
            // derived line in flight and over a total still at zero when no started event came.
            Counts counts = worker.counts();
            counts.line = lineNumber;
            counts.lines = event.value(QStringLiteral("lines")).toInt();
            m_reporter.failed(port, event.value(QStringLiteral("code")).toInt(),
                              event.value(QStringLiteral("reason")).toString(), counts, seconds);
        }
    } else if (kind == QLatin1String("log-failed")) {
        // Only reported here; the effect on the exit code comes from the code the worker ends
        // with.
        m_reporter.logFailed(port, event.value(QStringLiteral("reason")).toString());
    }
}

void Fleet::workerEnded(Worker& worker, int code, const QString& reason, bool silenced)
{
    worker.finished = true;
    // A silenced worker was already reported and given kTimedOut by silenced(), so the code it
    // finally ends with must not overwrite that, nor a second failure be printed.
    if (!silenced) {
        worker.code = code;
        // The parent's own clock: the worker said nothing more of its time.
        if (!reason.isEmpty())
            m_reporter.failed(worker.port.Name, worker.code, reason, worker.counts(), seconds());
    }
    for (const Worker& w : m_workers) {
        if (!w.finished)
            return;
    }
    m_loop.quit();
}

// Leaves `finished` alone: the loop goes on until workerEnded() is called for this worker too.
void Fleet::silenced(Worker& worker, const QString& reason)
{
    worker.code = kTimedOut;
    m_reporter.failed(worker.port.Name, kTimedOut, reason, worker.counts(), seconds());
}

// A signal outranks everything, so an interrupt (2) gives 130 whatever the workers returned. Next
// comes any real failure, then a lost log: workers ending 0, 9 and 6 give 8, while 0 and 9 give 9.
int Fleet::exitCode() const
{
    if (m_signal != 0)
        return 128 + m_signal;
    bool logLost = false;
    for (const Worker& worker : m_workers) {
        if (worker.code == kLogNotWritten)
            logLost = true;
        else if (worker.code != kCompleted)
            return kNotAllPortsCompleted;
    }
    return logLost ? kLogNotWritten : kCompleted;
}

double Fleet::seconds() const
{
    return m_clock.nsecsElapsed() / 1e9;
}

} // namespace tovrel::cli
