/*
 * Runs one child process per port and turns its output and exit into handler calls. prepare()
 * comes before start(), since the copy's path goes into each worker's arguments. Output lines pass
 * through handleEvent() and the exit through workerEnded(), while a timer drives checkSilence().
 * The flags outcome, silenced and finished, kept per worker, decide which of these reports still
 * count.
 */
#include "cli/WorkerPool.h"

#include "cli/ExitCode.h"
#include "cli/OutcomeText.h"

#include <QJsonDocument>

namespace tovrel::cli {

WorkerPool::WorkerPool(const Options& options, const QString& sha256) : m_options(options), m_sha256(sha256)
{
    QObject::connect(&m_silence, &QTimer::timeout, [this] { checkSilence(); });
}

WorkerPool::~WorkerPool() = default;

bool WorkerPool::prepare(const QByteArray& bytes, QString* error)
{
    return m_copy.make(bytes, error);
}

int WorkerPool::start(const SerialPort& port, const QString& logPath, Handlers handlers)
{
    const int number = m_next++;
    auto owned = std::make_unique<Worker>();
    Worker* worker = owned.get();
    worker->handlers = std::move(handlers);
    m_workers[number] = std::move(owned);
    // The callbacks keep a raw pointer to the Worker; it stays valid as the map grows because the
    // map owns it through a unique_ptr, until release() erases it.
    worker->process = std::make_unique<WorkerProcess>(
        [this, worker](const QByteArray& line) { handleEvent(*worker, line); },
        [this, worker](int exitCode, bool crashed, const QString& why) { workerEnded(*worker, exitCode, crashed, why); });
    worker->process->start(workerArguments(port, m_options, m_copy.path(), m_sha256, logPath));
    return number;
}

void WorkerPool::release(int worker)
{
    m_workers.erase(worker);
}

void WorkerPool::watch()
{
    m_silence.start(kSilenceCheckMs);
}

void WorkerPool::stopWatching()
{
    m_silence.stop();
}

void WorkerPool::handleEvent(Worker& worker, const QByteArray& line)
{
    // Once silenced, a late "done" must not replace the failure already reported.
    if (worker.silenced)
        return;
    const QJsonObject event = QJsonDocument::fromJson(line).object();
    const QString kind = event.value(QStringLiteral("event")).toString();
    if (kind == QLatin1String("done") || kind == QLatin1String("failed"))
        worker.outcome = true;
    worker.handlers.event(event, line);
}

void WorkerPool::workerEnded(Worker& worker, int exitCode, bool crashed, const QString& why)
{
    if (worker.finished)
        return;
    worker.finished = true;
    // Drains output still unread at exit, so a last "done" or "failed" line sets outcome before
    // the reason is chosen below.
    worker.process->readEvents();
    const int code = crashed ? kInternalError : exitCode;
    QString reason;
    if (!worker.outcome && !worker.silenced)
        reason = !why.isEmpty() ? why : crashed ? workerKilledText(exitCode) : workerWithoutOutcomeText();
    worker.handlers.ended(code, reason, worker.silenced);
}

void WorkerPool::checkSilence()
{
    if (m_held.sinceLastLook()) {
        for (auto& [number, worker] : m_workers)
            worker->process->heardNow();
        return;
    }
    // Computed in 64 bits: a timeout of 30 gives 30000 ms plus the margin.
    const qint64 mostMs = m_options.timeoutSeconds * 1000LL + kSilenceMarginMs;
    for (auto& [number, worker] : m_workers) {
        if (worker->finished || worker->silenced || worker->process->silentMs() <= mostMs)
            continue;
        // Set before end(), so whatever the worker prints while closing is dropped.
        worker->silenced = true;
        worker->handlers.silenced(workerSilentText(mostMs));
        worker->process->end();
    }
}

void WorkerPool::forward(int signalNumber)
{
    // The flag is never reset, so a second signal hurries even when its number differs from the
    // first.
    const bool again = m_signalled;
    m_signalled = true;
    for (auto& [number, worker] : m_workers) {
        if (worker->finished)
            continue;
        if (again)
            worker->process->hurry(signalNumber);
        else
            worker->process->signal(signalNumber);
    }
}

} // namespace tovrel::cli
