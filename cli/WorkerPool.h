#pragma once

#include "cli/Options.h"
#include "cli/PortList.h"
#include "cli/WorkerCopy.h"
#include "cli/WorkerProcess.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

namespace tovrel::cli {

// The workers of a run with several ports or of a station: each is this program again on one
// port, reading the checked bytes this pool copied once. The pool starts them, hands on what
// they report, ends one that has said nothing for too long, and passes signals on to them (a
// second one hurries those still stopping). What a run makes of their events is its own.
class WorkerPool {
public:
    struct Handlers {
        // One of its events, parsed, and the line it came as.
        std::function<void(const QJsonObject& event, const QByteArray& line)> event;
        // It has ended with `code` (kInternalError when it never ran or was killed). `reason` is
        // what the run says for it when it gave no outcome of its own; empty when it gave one.
        // `silenced`: it was ended for its silence, which was said already.
        std::function<void(int code, const QString& reason, bool silenced)> ended;
        // Ended for its silence, `reason` saying so: what it says after that is no outcome.
        std::function<void(const QString& reason)> silenced;
    };

    // `sha256` is the digest of the bytes every worker reads.
    WorkerPool(const Options& options, const QString& sha256);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The bytes every worker reads; false with `error` said when they cannot be copied.
    bool prepare(const QByteArray& bytes, QString* error);
    // A worker updating `port`, logging to `logPath` when it is not empty; returns its number.
    int start(const SerialPort& port, const QString& logPath, Handlers handlers);
    // Forgets an ended worker.
    void release(int worker);
    // From now its workers' silence is watched, until stopWatching().
    void watch();
    void stopWatching();
    // The first signal is passed on; a later one (a second Ctrl-C) hurries the workers still stopping.
    void forward(int signalNumber);

private:
    struct Worker {
        std::unique_ptr<WorkerProcess> process;
        Handlers handlers;
        bool outcome = false;    // done or failed seen
        bool silenced = false;
        bool finished = false;
    };
    void handleEvent(Worker& worker, const QByteArray& line);
    void workerEnded(Worker& worker, int exitCode, bool crashed, const QString& why);
    void checkSilence();

    Options m_options;
    QString m_sha256;
    WorkerCopy m_copy;
    std::map<int, std::unique_ptr<Worker>> m_workers;
    int m_next = 0;
    QTimer m_silence;
    RunHeld m_held{kSilenceCheckMs};
    bool m_signalled = false;
};

} // namespace tovrel::cli
