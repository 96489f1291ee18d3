#pragma once

#include "cli/Options.h"
#include "cli/PortList.h"
#include "cli/Reporter.h"
#include "cli/WorkerCopy.h"
#include "cli/WorkerProcess.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <memory>
#include <vector>

namespace tovrel {
class UpdateFile;
}

namespace tovrel::cli {

// Several ports at once: one worker process per port (this program again, on one port, with
// --json on a pipe), so a port that hangs or fails never holds up another. This process only
// renders what the workers report and passes signals on to them. Every worker reads the bytes
// this process checked (`file`, `sha256` their digest), never the file on disk again; a worker
// ends when this process dies, and one that says nothing for longer than --timeout is ended.
class Fleet {
public:
    Fleet(std::vector<SerialPort> ports, const Options& options, const UpdateFile& file, const QString& sha256,
          Reporter& reporter);
    ~Fleet();

    // Needs the application object; returns the exit code.
    int run();

private:
    struct Worker {
        SerialPort port;
        std::unique_ptr<WorkerProcess> process;
        int line = 0;   // accepted lines, as last reported
        int lines = 0;
        int resent = 0;   // copies resent, as reported so far (left-out ones included)
        bool reported = false;   // done or failed seen, or said on its behalf
        bool silenced = false;   // ended for its silence: what it says after that is no outcome
        int code = -1;
        bool finished = false;
        int lineInFlight() const;
        // What this process knows of it: exact when the worker last said so.
        Counts counts() const;
    };
    QStringList workerArguments(const Worker& worker) const;
    QString logPath(const Worker& worker) const;
    void startWorker(Worker& worker);
    void handleEvent(Worker& worker, const QByteArray& line);
    void workerEnded(Worker& worker, int exitCode, bool crashed, const QString& why = QString());
    void checkSilence();
    void forward(int signalNumber);
    int exitCode() const;
    double seconds() const;

    Options m_options;
    const UpdateFile& m_file;
    QString m_sha256;
    Reporter& m_reporter;
    std::vector<Worker> m_workers;
    WorkerCopy m_copy;
    QEventLoop m_loop;
    QTimer m_silence;
    RunHeld m_held{kSilenceCheckMs};
    QElapsedTimer m_clock;
    int m_signal = 0;
};

} // namespace tovrel::cli
