#pragma once

#include "cli/Reporter.h"

#include <QElapsedTimer>

#include <map>

namespace tovrel::cli {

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

} // namespace tovrel::cli
