#pragma once

#include "cli/JsonLine.h"
#include "cli/Reporter.h"

#include <QElapsedTimer>

#include <map>
#include <memory>

class QTimer;

namespace tovrel::cli {

// One JSON object per line on standard output, "event" first; progress and resends at most ten a
// second per port, a resend after a gap saying how many were left out.
class JsonReporter : public Reporter {
public:
    explicit JsonReporter(Output& out);
    ~JsonReporter() override;
    using Reporter::failed;
    void place(const SerialPort& port) override { m_places[port.Name] = port; }
    void started(const QString& port, const QString& path, int lines, const QString& sha256) override;
    void progress(const QString& port, int line, int lines, double seconds) override;
    void resend(const QString& port, int line, const QString& cause, int leftOut) override;
    void done(const QString& port, const Counts& counts, double seconds) override;
    void failed(const QString& port, int code, const QString& reason, const Counts& counts, double seconds) override;
    void logFailed(const QString& port, const QString& reason) override;
    void summary(int code, const std::vector<PortOutcome>& ports) override;
    void reportFailed(const QString& reason) override;

private:
    // Resends not reported yet: the last of them is reported when the port ends, so the events'
    // count, each with its left_out, is the whole count.
    struct HeldResends {
        qint64 lastMs = 0;
        bool reported = false;
        int pending = 0;   // not told yet; the last of them is `line` for `cause`
        int line = 0;
        QString cause;
    };
    void writeResend(const QString& port, int line, const QString& cause, int leftOut);
    void releaseResends(const QString& port);

    Output& m_out;
    // The latest progress left out goes out once its tenth of a second has passed, if no other
    // came: a reader (a worker's parent) always learns the count the port stopped at.
    struct HeldProgress {
        int line = 0;
        int lines = 0;
        double seconds = 0;
        qint64 heldAtMs = 0;
    };
    void writeProgress(const QString& port, int line, int lines, double seconds, qint64 now);
    void releaseProgress();

    std::map<QString, qint64> m_lastProgressMs;
    std::map<QString, HeldProgress> m_heldProgress;
    std::unique_ptr<QTimer> m_progressTimer;
    std::map<QString, HeldResends> m_resends;
    std::map<QString, SerialPort> m_places;
    // The port's USB serial number and path (null where unknown), for its outcome.
    void addPlace(JsonLine& event, const QString& port) const;
    QElapsedTimer m_clock = [] { QElapsedTimer t; t.start(); return t; }();
};

// One port's outcome as the summary event and the run's report give it.
JsonLine outcomeObject(const PortOutcome& outcome);

// A station's events, one JSON object per line on standard output, "event" first: the station's
// start, each device's comings and goings, its worker's events passed on with the device they are
// about, its outcome, the tally. The program's own problems go to standard error as words.
class JsonStationReporter : public StationReporter {
public:
    JsonStationReporter(Output& out, Output& err);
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

    // The device's fields (device, port, serial_number, usb_path, label; null where unknown),
    // each unless `already` has it.
    static JsonLine& addDevice(JsonLine& line, const StationDevice& device, const QJsonObject& already = QJsonObject());

private:
    void error(const QString& text);

    Output& m_out;
    Output& m_err;
};

// The line a station's day record gets for one update as it ends.
JsonLine dayRecordEntry(const StationDevice& device, const StationOutcome& outcome, const QString& file,
                        const QString& sha256);

} // namespace tovrel::cli
