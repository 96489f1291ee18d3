#pragma once

#include <QElapsedTimer>
#include <QString>

#include <map>
#include <vector>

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

// One JSON object per line on standard output, "event" first; progress at most ten a second.
class JsonReporter : public Reporter {
public:
    explicit JsonReporter(Output& out);
    void started(const QString& port, const QString& path, int lines, const QString& sha256) override;
    void progress(const QString& port, int line, int lines, double seconds) override;
    void resend(const QString& port, int line, const QString& cause) override;
    void done(const QString& port, int lines, double seconds) override;
    void failed(const QString& port, int code, const QString& reason, int line, int lines, double seconds) override;
    void logFailed(const QString& port, const QString& reason) override;

private:
    Output& m_out;
    std::map<QString, qint64> m_lastProgressMs;
    QElapsedTimer m_clock = [] { QElapsedTimer t; t.start(); return t; }();
};

// On a terminal, one line per port that redraws itself; elsewhere a plain line per port at most
// once a second. The outcome of each port, and with several a summary table, on standard output.
// Names and reasons are shown printable: a name never acts on the terminal.
class HumanReporter : public Reporter {
public:
    HumanReporter(bool terminal, Output& out, Output& err);
    void announce(const QString& port) override { row(port); }
    void started(const QString& port, const QString& path, int lines, const QString& sha256) override;
    void progress(const QString& port, int line, int lines, double seconds) override;
    void resend(const QString& port, int line, const QString& cause) override;
    void done(const QString& port, int lines, double seconds) override;
    void failed(const QString& port, int code, const QString& reason, int line, int lines, double seconds) override;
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
