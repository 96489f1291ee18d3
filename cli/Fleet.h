#pragma once

#include "cli/Options.h"
#include "cli/PortList.h"

#include <QEventLoop>

#include <memory>
#include <vector>

class QProcess;

namespace tovrel::cli {

class Reporter;

// Several ports at once: one worker process per port (this program again, on one port, with
// --json on a pipe), so a port that hangs or fails never holds up another. This process only
// renders what the workers report and passes signals on to them.
class Fleet {
public:
    Fleet(std::vector<PortInfo> ports, const Options& options, Reporter& reporter);
    ~Fleet();

    // Needs the application object; returns the exit code.
    int run();

private:
    struct Worker {
        PortInfo port;
        std::unique_ptr<QProcess> process;
        QByteArray pending;
        int lines = 0;
        bool reported = false;   // done or failed seen
        int code = -1;
        bool finished = false;
    };
    QStringList workerArguments(const Worker& worker) const;
    void readEvents(Worker& worker);
    void handleEvent(Worker& worker, const QByteArray& line);
    void workerEnded(Worker& worker, int exitCode, bool crashed);
    void forward(int signalNumber);

    Options m_options;
    Reporter& m_reporter;
    std::vector<Worker> m_workers;
    QEventLoop m_loop;
    int m_signal = 0;
};

} // namespace tovrel::cli
