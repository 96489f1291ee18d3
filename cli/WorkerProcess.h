#pragma once

#include "cli/Options.h"
#include "cli/PortList.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QProcess;

namespace tovrel::cli {

// One worker of a run with several ports: this program again, on one port, with --json on a pipe.
// It never outlives the run (Linux's parent-death signal); each line it writes is handed on as it
// comes, and one that has gone silent can be ended as a signal ends it.
class WorkerProcess {
public:
    using EventHandler = std::function<void(const QByteArray& line)>;
    // exitCode is the signal's number when `crashed`; `why` says what went wrong when it never ran.
    using EndHandler = std::function<void(int exitCode, bool crashed, const QString& why)>;

    WorkerProcess(EventHandler onEvent, EndHandler onEnd);
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    void start(const QStringList& arguments);
    // Hands on every whole line it has written so far.
    void readEvents();
    // Since it started or last wrote something.
    qint64 silentMs() const { return m_heard.elapsed(); }
    // Its silence counts from now: its run was not listening before (see RunHeld).
    void heardNow() { m_heard.restart(); }
    // As a signal ends it, so it closes its port (a stopped one is woken to do so); killed when it
    // has not ended within a grace time.
    void end();
    void signal(int number);
    // The signal again, and a stopped worker woken so that it can end as it says it does.
    void hurry(int number);

private:
    EventHandler m_onEvent;
    EndHandler m_onEnd;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_pending;
    QElapsedTimer m_heard;
    bool m_finished = false;
};

// A worker's arguments: an update of `port` with --json, reading `copyPath` (the checked bytes,
// `sha256` their digest) and logging to `logPath` when it is not empty.
QStringList workerArguments(const SerialPort& port, const Options& options, const QString& copyPath,
                            const QString& sha256, const QString& logPath);

// Whether this process may hold the open files that `workers` workers need at once (each keeps
// a pipe to and from it and a handle on the process; their start needs a few more). When its
// soft limit is too low and the hard one is not, the soft limit is raised. Empty when they fit;
// else what is short, in words that give the limit and the fix.
QString reserveOpenFiles(size_t workers);

// A worker reports at least each accepted line and its own time-out: past --timeout and this
// margin (its start, a slow machine), its silence means it is stopped or hung. Its run looks
// this often.
inline constexpr qint64 kSilenceMarginMs = 3000;
inline constexpr int kSilenceCheckMs = 250;

// Whether the run itself was held (SIGSTOP, a stalled machine) since it last looked at its
// workers' silence: it heard nobody meanwhile, so what they said waits unread in their pipes and
// none of them is silent for that.
class RunHeld {
public:
    // Looks every `everyMs`; a look later than that by more than a second means the run was held.
    explicit RunHeld(int everyMs) : m_everyMs(everyMs) {}
    bool sinceLastLook()
    {
        const bool held = m_sinceLook.isValid() && m_sinceLook.elapsed() > m_everyMs + 1000;
        m_sinceLook.restart();
        return held;
    }

private:
    int m_everyMs;
    QElapsedTimer m_sinceLook;
};

} // namespace tovrel::cli
