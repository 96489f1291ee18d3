#pragma once

#include "cli/Reporter.h"

#include <QDateTime>

namespace tovrel::cli {

// What a run did, port by port, as its reporter hears it, every call passed on unchanged to the
// reporter it wraps. When the run ends, the `summary` event and the --report document are both
// made from these outcomes, so the two never disagree.
class RunRecord : public Reporter {
public:
    // `file` as given; `reportPath` empty for no report; `summarize`: give the summary event (a
    // worker leaves that to its parent).
    RunRecord(Reporter& inner, const QString& file, const QString& reportPath, bool summarize);
    using Reporter::failed;

    // The ports the run updates. Says why the report would be written onto the update file or one
    // of them; empty when it would not.
    QString setPorts(const std::vector<PortInfo>& ports);
    // The file as checked.
    void setFile(qint64 size, const QString& sha256);
    // The run has ended with `code`: the report is written and the summary given. Returns the
    // run's exit code: a completed run whose report could not be written ends with 9. A report
    // that is not written is said on `err` too.
    int close(int code, Output& err);

    void announce(const QString& port) override;
    void place(const PortInfo& port) override { m_inner.place(port); }
    void started(const QString& port, const QString& path, int lines, const QString& sha256) override;
    void progress(const QString& port, int line, int lines, double seconds) override;
    void resend(const QString& port, int line, const QString& cause, int leftOut) override;
    void done(const QString& port, const Counts& counts, double seconds) override;
    void failed(const QString& port, int code, const QString& reason, const Counts& counts, double seconds) override;
    void logFailed(const QString& port, const QString& reason) override;
    void finish() override;
    void summary(int code, const std::vector<PortOutcome>& ports) override;
    void reportFailed(const QString& reason) override;

private:
    PortOutcome* outcome(const QString& port);
    // Empty when written whole; else why not (nothing of it is then on disk).
    QString writeReport(int code) const;

    Reporter& m_inner;
    QString m_file;
    QString m_reportPath;
    bool m_summarize;
    bool m_reportRefused = false;
    qint64 m_size = -1;
    QString m_sha256;
    QDateTime m_startedAt;
    std::vector<PortOutcome> m_ports;
};

// A time as ISO 8601 with its offset from UTC, to the millisecond.
QString isoTimeWithZone(const QDateTime& time);

} // namespace tovrel::cli
