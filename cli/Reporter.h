#pragma once

#include "cli/PortList.h"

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
    PortInfo port;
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
    virtual void place(const PortInfo& port) { (void)port; }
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

} // namespace tovrel::cli
