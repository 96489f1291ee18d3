#pragma once

#include "cli/PortList.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace tovrel::cli {

class Output;

// What a run reads. No log is ever opened onto one of them: a log named like the update file
// would empty the firmware, one named like a port would write text to the device.
struct RunInputs {
    QString file;   // the update file, as given
    std::vector<PortInfo> ports;
};

// The --log record of one port's update: a time-stamped line naming the port for every write and answer, added
// to what earlier runs left (an interrupted run's log is what a re-run is judged against). Lines
// go out through an Output, so a slow disk or a log on a pipe never holds up the device.
class RunLog {
public:
    RunLog();
    ~RunLog();

    // Opens `path` to add to its end; for one port, a folder (see namesLogFolder) holds the
    // port's log (logInFolder), the folder made when missing. 0 when open; else the exit code and
    // `reason`: bad usage when it is an input, an internal error when it does not open (a pipe
    // without a reader is one: it is never waited for).
    int open(const QString& path, const RunInputs& inputs, QString* reason);
    bool isOpen() const { return m_output != nullptr; }
    void write(const QByteArray& text);
    // Waits until every line is out; empty when each was written, else why not.
    QString finish();

private:
    QString m_path;
    QByteArray m_port;   // printable, as every line names it
    std::unique_ptr<Output> m_output;
};

// Now, as a log stamps its lines: local time with its offset from UTC, to the millisecond.
QByteArray stampNow();

// Why a log at `path` would write onto an input; empty when it would not (no file there yet).
QString logOntoInput(const QString& path, const RunInputs& inputs);

// A --log that names a folder: one that exists, or a name ending in '/'.
bool namesLogFolder(const QString& path);
// The log of `port` in the log folder `folder`.
QString logInFolder(const QString& folder, const QString& port);

// The first line of a run in its log: the tool and version, the file and its SHA-256, the port,
// its path, its USB serial number and USB path ("-" when unknown).
QByteArray logHeader(const QString& file, const QString& sha256, const PortInfo& port);

// A port's log in a log folder: each byte of its name's UTF-8 outside A-Z a-z 0-9 . _ - as %HH,
// '%' included, so no two names share a log and no name reaches into another folder.
QString logFileName(const QString& port);

} // namespace tovrel::cli
