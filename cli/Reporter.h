#pragma once

#include <QString>

namespace tovrel::cli {

class Output;

// How an update is rendered: for a person (progress on standard error) or for a program (JSON
// events on standard output). `line` counts accepted lines, from 1; seconds run from the start.
// Neither ever waits for its reader: both write through an Output.
class Reporter {
public:
    virtual ~Reporter() = default;
    // The ports about to be updated, in the order the summary lists them.
    virtual void announce(const QString& port) { (void)port; }
    // `sha256`: the digest of the bytes sent, in hex.
    virtual void started(const QString& port, const QString& path, int lines, const QString& sha256) = 0;
    virtual void progress(const QString& port, int line, int lines, double seconds) = 0;
    // `line` is the line sent again (from 1); cause "silence" or "refused".
    virtual void resend(const QString& port, int line, const QString& cause) = 0;
    virtual void done(const QString& port, int lines, double seconds) = 0;
    virtual void failed(const QString& port, int code, const QString& reason, int line, int lines,
                        double seconds) = 0;
    // The port's log lost lines; the update's own outcome is reported apart.
    virtual void logFailed(const QString& port, const QString& reason) = 0;
    // Every port has ended: the summary, where there is one.
    virtual void finish() {}
};

} // namespace tovrel::cli
