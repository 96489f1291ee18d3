#pragma once

#include "cli/Options.h"
#include "cli/PortList.h"
#include "cli/Reporter.h"
#include "cli/WorkerPool.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QEventLoop>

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
        int line = 0;   // accepted lines, as last reported
        int lines = 0;
        int resent = 0;   // copies resent, as reported so far (left-out ones included)
        int code = -1;
        bool finished = false;
        int lineInFlight() const;
        // What this process knows of it: exact when the worker last said so.
        Counts counts() const;
    };
    QString logPath(const Worker& worker) const;
    void startWorker(Worker& worker);
    void handleEvent(Worker& worker, const QJsonObject& event);
    void workerEnded(Worker& worker, int code, const QString& reason, bool silenced);
    void silenced(Worker& worker, const QString& reason);
    int exitCode() const;
    double seconds() const;

    Options m_options;
    const UpdateFile& m_file;
    QString m_sha256;
    Reporter& m_reporter;
    std::vector<Worker> m_workers;
    WorkerPool m_pool;
    QEventLoop m_loop;
    QElapsedTimer m_clock;
    int m_signal = 0;
};

} // namespace tovrel::cli
