#pragma once

#include "cli/Reporter.h"

#include <QElapsedTimer>

#include <vector>

namespace tovrel::cli {

// On a terminal, one line per port that redraws itself; elsewhere a plain line per port at most
// once a second. The outcome of each port, and with several a summary table, on standard output.
// Names and reasons are shown printable: a name never acts on the terminal.
class HumanReporter : public Reporter {
public:
    HumanReporter(bool terminal, Output& out, Output& err);
    void announce(const QString& port) override { row(port); }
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
        int line = 0;
        int lines = 0;
        double seconds = 0;
        double firstSeconds = -1;   // when the first line was accepted
        bool ended = false;
        bool completed = false;
        QString result;
        QString logProblem;
        qint64 lastPlainMs = -1000000;
    };
    Row& row(const QString& port);
    QString progressText(const Row& row) const;
    void redraw(bool force);

    bool m_terminal;
    Output& m_out;
    Output& m_err;
    std::vector<Row> m_rows;
    int m_drawnRows = 0;
    qint64 m_lastDrawMs = -1000000;
    QElapsedTimer m_clock = [] { QElapsedTimer t; t.start(); return t; }();
};

// Whether standard error is a terminal that can take the redrawing line.
bool stderrIsTerminal();

} // namespace tovrel::cli
