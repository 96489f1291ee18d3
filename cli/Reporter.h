#pragma once

#include "cli/EventOutput.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <map>
#include <vector>

namespace tovrel::cli {

// How an update is rendered: for a person (progress on standard error) or for a program (JSON
// events on standard output). `line` counts accepted lines, from 1; seconds run from the start.
class Reporter {
public:
    virtual ~Reporter() = default;
    // The ports about to be updated, in the order the summary lists them.
    virtual void announce(const QString& port) { (void)port; }
    virtual void started(const QString& port, const QString& path, int lines) = 0;
    virtual void progress(const QString& port, int line, int lines, double seconds) = 0;
    // `line` is the line sent again (from 1); cause "silence" or "refused".
    virtual void resend(const QString& port, int line, const QString& cause) = 0;
    virtual void done(const QString& port, int lines, double seconds) = 0;
    virtual void failed(const QString& port, int code, const QString& reason, int line, int lines,
                        double seconds) = 0;
    // Every port has ended: the summary, where there is one.
    virtual void finish() {}
};

// One JSON object per line on standard output, "event" first; progress at most ten a second.
// Needs the application object (its output drains from the event loop).
class JsonReporter : public Reporter {
public:
    void started(const QString& port, const QString& path, int lines) override;
    void progress(const QString& port, int line, int lines, double seconds) override;
    void resend(const QString& port, int line, const QString& cause) override;
    void done(const QString& port, int lines, double seconds) override;
    void failed(const QString& port, int code, const QString& reason, int line, int lines, double seconds) override;

private:
    EventOutput m_output;
    std::map<QString, qint64> m_lastProgressMs;
    QElapsedTimer m_clock = [] { QElapsedTimer t; t.start(); return t; }();
};

// On a terminal, one line per port that redraws itself; elsewhere a plain line per port at most
// once a second. The outcome of each port, and with several a summary table, on standard output.
class HumanReporter : public Reporter {
public:
    explicit HumanReporter(bool terminal);
    void announce(const QString& port) override { row(port); }
    void started(const QString& port, const QString& path, int lines) override;
    void progress(const QString& port, int line, int lines, double seconds) override;
    void resend(const QString& port, int line, const QString& cause) override;
    void done(const QString& port, int lines, double seconds) override;
    void failed(const QString& port, int code, const QString& reason, int line, int lines, double seconds) override;
    void finish() override;

private:
    struct Row {
        QString port;
        int line = 0;
        int lines = 0;
        double seconds = 0;
        double firstSeconds = -1;   // when the first line was accepted
        bool ended = false;
        QString result;
        qint64 lastPlainMs = -1000000;
    };
    Row& row(const QString& port);
    QString progressText(const Row& row) const;
    void redraw(bool force);

    bool m_terminal;
    std::vector<Row> m_rows;
    int m_drawnRows = 0;
    qint64 m_lastDrawMs = -1000000;
    QElapsedTimer m_clock = [] { QElapsedTimer t; t.start(); return t; }();
};

// Whether standard error is a terminal that can take the redrawing line.
bool stderrIsTerminal();

} // namespace tovrel::cli
