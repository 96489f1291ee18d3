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
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <csignal>

namespace tovrel::cli {

namespace {

// Tests stop the run here, between the file's check and the workers' start, to change the file.
constexpr const char* kStopBeforeWorkersVariable = "TOVREL_TEST_STOP_BEFORE_WORKERS";

} // namespace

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
    : m_options(options), m_file(file), m_sha256(sha256), m_reporter(reporter)
{
    m_workers.resize(ports.size());
    for (size_t i = 0; i < ports.size(); ++i)
        m_workers[i].port = ports[i];
    m_clock.start();
}

Fleet::~Fleet() = default;

QString Fleet::logPath(const Worker& worker) const
{
    return logInFolder(m_options.log, worker.port.Name);
}

QStringList Fleet::workerArguments(const Worker& worker) const
{
    return cli::workerArguments(worker.port, m_options, m_copy.path(), m_sha256,
                                m_options.log.isEmpty() ? QString() : logPath(worker));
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
        for (const Worker& worker : m_workers) {
            const QString input = logOntoInput(logPath(worker), RunInputs{m_options.file, ports});
            if (!input.isEmpty()) {
                m_reporter.failed(QStringLiteral("all"), kUsageError, input);
                return kUsageError;
            }
        }
    }
    QString error;
    if (!m_copy.make(m_file.bytes(), &error)) {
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

    SignalCloser signalPipe([this](int number) { forward(number); });
    for (const Worker& worker : m_workers)
        m_reporter.announce(worker.port.Name);
    for (Worker& worker : m_workers)
        startWorker(worker);
    QObject::connect(&m_silence, &QTimer::timeout, [this] { checkSilence(); });
    m_silence.start(kSilenceCheckMs);
    const bool allEnded = std::all_of(m_workers.begin(), m_workers.end(), [](const Worker& w) { return w.finished; });
    if (!allEnded)
        m_loop.exec();
    m_silence.stop();
    m_reporter.finish();
    return exitCode();
}

void Fleet::startWorker(Worker& worker)
{
    worker.process = std::make_unique<WorkerProcess>(
        [this, &worker](const QByteArray& line) { handleEvent(worker, line); },
        [this, &worker](int exitCode, bool crashed, const QString& why) { workerEnded(worker, exitCode, crashed, why); });
    worker.process->start(workerArguments(worker));
}

void Fleet::handleEvent(Worker& worker, const QByteArray& line)
{
    if (worker.silenced)
        return;
    const QJsonObject event = QJsonDocument::fromJson(line).object();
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
        worker.resent += 1 + leftOut;
        m_reporter.resend(port, lineNumber, event.value(QStringLiteral("cause")).toString(), leftOut);
    } else if (kind == QLatin1String("done") || kind == QLatin1String("failed")) {
        worker.reported = true;
        worker.line = event.value(QStringLiteral("accepted")).toInt();
        worker.resent = event.value(QStringLiteral("resent")).toInt();
        if (kind == QLatin1String("done")) {
            m_reporter.done(port, worker.counts(), seconds);
        } else {
            Counts counts = worker.counts();
            counts.line = lineNumber;
            counts.lines = event.value(QStringLiteral("lines")).toInt();
            m_reporter.failed(port, event.value(QStringLiteral("code")).toInt(),
                              event.value(QStringLiteral("reason")).toString(), counts, seconds);
        }
    } else if (kind == QLatin1String("log-failed")) {
        m_reporter.logFailed(port, event.value(QStringLiteral("reason")).toString());
    }
}

void Fleet::workerEnded(Worker& worker, int exitCode, bool crashed, const QString& why)
{
    if (worker.finished)
        return;
    worker.finished = true;
    worker.process->readEvents();
    if (!worker.silenced) {
        worker.code = crashed ? kInternalError : exitCode;
        if (!worker.reported) {
            QString reason = why;
            if (reason.isEmpty())
                reason = crashed ? QStringLiteral("the worker for this port was killed by signal ") +
                                       QString::number(exitCode)
                                 : QStringLiteral("the worker for this port ended without an outcome");
            // The parent's own clock: the worker said nothing more of its time.
            m_reporter.failed(worker.port.Name, worker.code, reason, worker.counts(), seconds());
        }
    }
    for (const Worker& w : m_workers) {
        if (!w.finished)
            return;
    }
    m_loop.quit();
}

void Fleet::checkSilence()
{
    if (m_held.sinceLastLook()) {
        for (Worker& worker : m_workers)
            worker.process->heardNow();
        return;
    }
    const qint64 mostMs = m_options.timeoutSeconds * 1000LL + kSilenceMarginMs;
    for (Worker& worker : m_workers) {
        if (worker.finished || worker.silenced || worker.process->silentMs() <= mostMs)
            continue;
        worker.silenced = true;
        worker.reported = true;
        worker.code = kTimedOut;
        m_reporter.failed(worker.port.Name, kTimedOut,
                          QStringLiteral("the worker for this port reported nothing for ") +
                              QString::number(mostMs / 1000.0, 'f', 1) +
                              QStringLiteral(" s (stopped or hung) and was ended"),
                          worker.counts(), seconds());
        worker.process->end();
    }
}

void Fleet::forward(int signalNumber)
{
    // The first signal says how the run ended; a later one (a second Ctrl-C) only hurries the
    // workers still stopping.
    const bool again = m_signal != 0;
    if (!again)
        m_signal = signalNumber;
    for (Worker& worker : m_workers) {
        if (worker.finished)
            continue;
        if (again)
            worker.process->hurry(signalNumber);
        else
            worker.process->signal(signalNumber);
    }
}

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
