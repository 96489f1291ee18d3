#pragma once

#include "cli/Reporter.h"
#include "cli/Terminal.h"

#include <QElapsedTimer>

#include <memory>
#include <vector>

namespace tovrel::cli {

class StationRows;

// Where a person reads the run: standard output and standard error, and whether only the outcome
// is wanted.
struct HumanDisplay {
    Screen out;
    Screen err;
    // Standard output and standard error reach the same terminal or file (2>&1).
    bool shared = false;
    bool quiet = false;
    static HumanDisplay ofStandardStreams(bool quiet);
};

// Where one update stands, as its row shows it.
struct RowProgress {
    int line = 0;
    int lines = 0;
    double seconds = 0;
    double firstSeconds = -1;   // when the first line was accepted
    int resendLine = 0;         // the line being sent again since the last accepted one; 0: none
    QString resendCause;

    // Line `line` of `lines` accepted, `seconds` from the start: whatever was being sent again is through.
    void accepted(int line, int lines, double seconds);
    // A copy of `line` sent again since the last accepted one; the latest cause is the one said.
    void resending(int line, const QString& cause);
};

// A row of an update still going, named `name` (printable already): its bar (`withBar`), line N
// of M, rate and time left, or what it resends and why.
QString progressRowText(const QString& name, const RowProgress& progress, bool withBar);

// An update's outcome as its row, its summary and a station's line say it.
QString completedText(int lines, double seconds);
QString failedText(int code, const QString& reason);

// On a terminal that takes escape codes, one line per port that redraws itself, cut to the
// terminal's width; elsewhere a plain line per port at most once a second. The outcome of one port,
// or with several a summary table, on standard output; ended rows green or red on a colour
// terminal. Quiet: nothing but that and errors. Names and reasons are shown printable: a name
// never acts on the terminal.
class HumanReporter : public Reporter {
public:
    HumanReporter(const HumanDisplay& display, Output& out, Output& err);
    ~HumanReporter() override;
    void announce(const QString& port) override { row(port); }
    void place(const SerialPort& port) override;
    void started(const QString& port, const QString& path, int lines, const QString& sha256) override;
    void progress(const QString& port, int line, int lines, double seconds) override;
    void resend(const QString& port, int line, const QString& cause, int leftOut) override;
    void done(const QString& port, const Counts& counts, double seconds) override;
    void failed(const QString& port, int code, const QString& reason, const Counts& counts, double seconds) override;
    void logFailed(const QString& port, const QString& reason) override;
    void finish() override;

private:
    struct Row {
        QString port;
        QString place;   // "serial NUMBER, usb PATH", what is known of them
        RowProgress progress;
        bool ended = false;
        bool completed = false;
        QString result;
        QString logProblem;
        qint64 lastPlainMs = -1000000;
    };
    Row& row(const QString& port);
    // The port as a person reads it: its name, and its device's USB serial number and path where known.
    QString shown(const Row& row) const;
    QString progressText(const Row& row, bool withBar = true) const;
    // Its row in `width` columns with the bar, where the port's own name and the bar fit.
    QString fittedProgressText(const Row& row, int width) const;
    QString plainProgressText(const Row& row) const;
    bool everyRowEnded() const;
    // Whether the redrawn lines are drawn at all (a terminal that takes escape codes, not quiet).
    bool redraws() const { return m_display.err.escapes && !m_display.quiet; }
    void redraw(bool force);
    void leaveRows();
    void plainProgress(Row& row);
    void ended(Row& row);

    HumanDisplay m_display;
    Output& m_out;
    Output& m_err;
    std::vector<Row> m_rows;
    int m_drawnRows = 0;
    // Between redraws of a run still going, the cursor waits on the block's first row, so a
    // redraw clears from there whatever a narrower terminal made of the rows before.
    bool m_cursorAtTop = false;
    qint64 m_lastDrawMs = -1000000;
    QElapsedTimer m_clock = [] { QElapsedTimer t; t.start(); return t; }();
};

// A station for a person: a row for each device being updated, redrawn below the lines said for
// good; a device found, gone or passed over and the problems on standard error, each outcome and
// the tally on standard output. A device is named by what it is, then where it is:
// "LOOP1 (ttyUSB0, usb 1-1.4, fixture4)".
class HumanStationReporter : public StationReporter {
public:
    HumanStationReporter(const HumanDisplay& display, Output& out, Output& err);
    ~HumanStationReporter() override;
    void fileRefused(const QString& reason) override;
    void reportRefused(const QString& problem) override;
    void logFolderNotMade(const QString& folder) override;
    void cannotStart(const QString& problem) override;
    void began(const QString& file, int lines, const QString& sha256, bool again) override;
    void listUnread(const QString& problem) override;
    void found(const StationDevice& device) override;
    void disconnected(const StationDevice& device) override;
    void passedOver(const StationDevice& device, const QDateTime& updatedAt) override;
    void workerSaid(const StationDevice& device, const QJsonObject& event, const QByteArray& line) override;
    void ended(const StationDevice& device, const StationOutcome& outcome) override;
    void dayRecordLost(const QString& reason) override;
    void tally(const StationTally& tally) override;

private:
    QString named(const StationDevice& device) const;
    // An error of the program's own, before any row is drawn.
    void error(const QString& text);

    Output& m_out;
    Output& m_err;
    std::unique_ptr<StationRows> m_rows;
};

} // namespace tovrel::cli
