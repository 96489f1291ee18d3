#pragma once

#include "cli/DayRecord.h"
#include "cli/Options.h"
#include "cli/PortList.h"
#include "cli/Reporter.h"
#include "cli/WorkerPool.h"
#include "link/PortCatalogue.h"
#include "platform/QtSerial.h"
#include "platform/QtTimer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QSet>
#include <QTimer>

#include <memory>
#include <vector>

namespace tovrel {
class UpdateFile;
}

namespace tovrel::cli {

// `tovrel-utility station FILE`: a production bench. Every port that looks like the device is
// updated as it appears (those there at the start too), several at once in the worker pool that
// Fleet runs its ports in; a row for each while it runs and a line when it ends, until a signal, then a
// tally of the devices. A device is its USB serial number where it has one, else its USB path,
// else its port: one that completed is passed over when it comes back (many restart on their own
// USB port after an update), unless --again; one that failed is updated again. What it does is
// said through `reporter`.
class Station {
public:
    Station(const Options& options, const UpdateFile& file, const QString& sha256, StationReporter& reporter);
    ~Station();

    // Needs the application object; returns the exit code.
    int run();

private:
    // A device as this run has known it, across its comings and goings; its port is where it was last.
    struct Record : StationDevice {
        int updates = 0;
        int code = -1;   // of its last update; -1 before one ended
        QString reason;
        QDateTime completedAt;
        bool passedOver = false;
        bool completed() const;
    };
    // A port that is there now, with what is plugged into it (the device, see Record, and the
    // socket's name where the bench names it).
    struct Device : StationDevice {
        int worker = -1;   // in the pool, while it has one
        QJsonObject outcome;   // its done or failed event, as the worker wrote it
        QByteArray outcomeLine;
        bool finished = false;
        bool gone = false;   // its port has left the list since it appeared
    };
    void look();
    void appeared(const SerialPort& port);
    void startUpdate(Device& device);
    void handleEvent(Device& device, const QJsonObject& event, const QByteArray& line);
    void deviceEnded(Device& device, int code, const QString& reason, bool silenced);
    void tell(Device& device, int code, const QString& reason);
    void stop(int signalNumber);
    bool anyRunning() const;
    int tally();
    Record& record(const QString& key);
    QString keyOf(const SerialPort& port) const;
    QString labelOf(const SerialPort& port) const;

    Options m_options;
    const UpdateFile& m_file;
    QString m_sha256;
    StationReporter& m_reporter;
    std::vector<std::unique_ptr<Device>> m_devices;
    std::vector<Record> m_records;   // in the order they were first seen
    // Serial numbers two ports have reported at once (cloned adapters): the USB path tells them apart.
    QSet<QString> m_cloned;
    DayRecord m_dayRecord;
    bool m_dayRecordTold = false;
    WorkerPool m_pool;
    QEventLoop m_loop;
    QtSerialSystem m_system;
    PortCatalogue m_catalogue{m_system};
    QtTimerFactory m_timers;
    // udev says when a port comes or goes; elsewhere, and for a test's list, the list is read again.
    std::unique_ptr<PortWatcher> m_watcher;
    QString m_listProblem;
    int m_signal = 0;
    bool m_runningAtSignal = false;
};

// Judges the file, then runs the station; returns the exit code.
int runStation(const Options& options);

} // namespace tovrel::cli
