#pragma once

#include "cli/PortList.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <vector>

namespace tovrel::cli {

class Output;

// Where one port's update stands. Every count is exact: taken from the update itself, never from
// the thinned progress.
struct Counts {
    int line = 0;       // the line in flight, from 1; 0 before the first is written
    int accepted = 0;   // lines the device accepted
    int lines = 0;      // lines to send
    int resent = 0;     // copies written again, for silence or refusal
};

// How one port's update ended, for the run's summary and its report.
struct PortOutcome {
    SerialPort port;
    bool ended = false;
    bool completed = false;
    int code = -1;
    QString reason;
    Counts counts;
    double seconds = 0;
};

// How an update is rendered: for a person (progress on standard error) or for a program (JSON
// events on standard output). `line` counts accepted lines, from 1; seconds run from the start.
// Neither ever waits for its reader: both write through an Output.
class Reporter {
public:
    virtual ~Reporter() = default;
    // The ports about to be updated, in the order the summary lists them.
    virtual void announce(const QString& port) { (void)port; }
    // What identifies the port's device physically (its USB serial number and path), before its
    // first event; rows and outcomes name it beside the port.
    virtual void place(const SerialPort& port) { (void)port; }
    // `sha256`: the digest of the bytes sent, in hex.
    virtual void started(const QString& port, const QString& path, int lines, const QString& sha256) = 0;
    virtual void progress(const QString& port, int line, int lines, double seconds) = 0;
    // `line` is the line sent again (from 1); cause "silence" or "refused". `leftOut`: resends
    // before this one that were not reported (a worker's own thinning).
    virtual void resend(const QString& port, int line, const QString& cause, int leftOut) = 0;
    virtual void done(const QString& port, const Counts& counts, double seconds) = 0;
    virtual void failed(const QString& port, int code, const QString& reason, const Counts& counts,
                        double seconds) = 0;
    // An end before any line was sent.
    void failed(const QString& port, int code, const QString& reason) { failed(port, code, reason, Counts(), 0); }
    // The port's log lost lines; the update's own outcome is reported apart.
    virtual void logFailed(const QString& port, const QString& reason) = 0;
    // Every port has ended: the summary, where there is one.
    virtual void finish() {}
    // The run's report could not be written; nothing of it is on disk.
    virtual void reportFailed(const QString& reason) { (void)reason; }
    // The run has ended with `code`: every port's outcome, for a program that reads the events.
    virtual void summary(int code, const std::vector<PortOutcome>& ports)
    {
        (void)code;
        (void)ports;
    }
};

// A device at a station: what it is (its USB serial number, SERIAL@USBPATH for a clone, else
// usb:PATH, else NAME (PATH)), the port it was last seen on and the name of that port's socket.
struct StationDevice {
    QString key;
    SerialPort port;
    QString label;
};

// How a station's update of one device ended.
struct StationOutcome {
    bool completed = false;
    int code = -1;
    QString reason;   // empty when completed
    Counts counts;    // lines to send, accepted, resent
    double seconds = 0;
    // The worker's own done or failed event, where it is the one to pass on; empty when the
    // station says the outcome for it.
    QByteArray said;
};

// What a station counted when it ends: each device by its last update.
struct StationTally {
    int devices = 0;
    int completed = 0;
    int passedOver = 0;
    int updates = 0;
    struct Failure {
        StationDevice device;
        int code = -1;
        QString reason;
    };
    std::vector<Failure> failed;
};

// How a station is rendered, for a person (lines on standard output and standard error, a row
// for each device being updated) or for a program (JSON events on standard output). The station
// decides what happens; these say it.
class StationReporter {
public:
    virtual ~StationReporter() = default;
    // Before the station starts: the update file is refused; `--report` names what cannot be a
    // record (bad usage); the log folder cannot be made; something else of its own cannot start.
    virtual void fileRefused(const QString& reason) = 0;
    virtual void reportRefused(const QString& problem) = 0;
    virtual void logFolderNotMade(const QString& folder) = 0;
    virtual void cannotStart(const QString& problem) = 0;
    // The station starts with `file` (`lines` to send, its digest `sha256`).
    virtual void began(const QString& file, int lines, const QString& sha256, bool again) = 0;
    // The port list could not be read; said once until it reads again.
    virtual void listUnread(const QString& problem) = 0;
    // The device's port appeared and its update starts.
    virtual void found(const StationDevice& device) = 0;
    virtual void disconnected(const StationDevice& device) = 0;
    // It completed at `updatedAt` and came back: left alone.
    virtual void passedOver(const StationDevice& device, const QDateTime& updatedAt) = 0;
    // One of the events its worker wrote while updating it (started, progress, resend,
    // log-failed): `event` parsed, `line` one JSON object as the worker wrote it.
    virtual void workerSaid(const StationDevice& device, const QJsonObject& event, const QByteArray& line) = 0;
    virtual void ended(const StationDevice& device, const StationOutcome& outcome) = 0;
    // The day's record lost a line; said once.
    virtual void dayRecordLost(const QString& reason) = 0;
    virtual void tally(const StationTally& tally) = 0;
};

} // namespace tovrel::cli
