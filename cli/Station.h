#pragma once

#include "cli/Options.h"
#include "cli/PortList.h"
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

class Output;

// `tovrel-utility station FILE`: a production bench. Every port that looks like the device is
// updated as it appears (those there at the start too), each once, several at once in worker
// processes as Fleet runs them; one line per device when it ends, until a signal, then a tally.
// A port that goes away is forgotten once its worker has ended, so a device plugged in again is
// updated again.
class Station {
public:
    Station(const Options& options, const UpdateFile& file, const QString& sha256, Output& out, Output& err);
    ~Station();

    // Needs the application object; returns the exit code.
    int run();

private:
    struct Device {
        PortInfo port;
        QString id;   // its USB serial number, else its port's name and path
        std::unique_ptr<WorkerProcess> process;
        QByteArray outcome;   // its done or failed event, as the worker wrote it
        int code = -1;
        bool finished = false;
        bool silenced = false;
        bool gone = false;   // its port has left the list since it appeared
    };
    struct Outcome {
        QString id;
        int code;
    };
    void look();
    void startUpdate(const PortInfo& port);
    void handleEvent(Device& device, const QByteArray& line);
    void deviceEnded(Device& device, int exitCode, bool crashed, const QString& why);
    void tell(Device& device, int code, const QString& reason);
    void checkSilence();
    void stop(int signalNumber);
    bool anyRunning() const;
    int tally();

    Options m_options;
    const UpdateFile& m_file;
    QString m_sha256;
    Output& m_out;
    Output& m_err;
    std::vector<std::unique_ptr<Device>> m_devices;
    std::vector<Outcome> m_outcomes;
    WorkerCopy m_copy;
    QEventLoop m_loop;
    QTimer m_poll;
    QTimer m_silence;
    RunHeld m_held{kSilenceCheckMs};
    QString m_listProblem;
    int m_signal = 0;
    bool m_runningAtSignal = false;
};

// Judges the file, then runs the station; returns the exit code.
int runStation(const Options& options);

} // namespace tovrel::cli
