#include "cli/JsonReporter.h"

#include "cli/JsonLine.h"
#include "cli/Output.h"

#include <cmath>

namespace tovrel::cli {

namespace {

constexpr qint64 kJsonProgressMs = 100;

double rounded(double seconds)
{
    return std::round(seconds * 1000.0) / 1000.0;
}

} // namespace

JsonReporter::JsonReporter(Output& out) : m_out(out) {}

void JsonReporter::started(const QString& port, const QString& path, int lines, const QString& sha256)
{
    m_out.write(JsonLine()
                    .add("event", "started")
                    .add("port", port)
                    .add("path", path)
                    .add("lines", lines)
                    .add("sha256", sha256)
                    .bytes());
}

void JsonReporter::progress(const QString& port, int line, int lines, double seconds)
{
    const qint64 now = m_clock.elapsed();
    auto last = m_lastProgressMs.find(port);
    if (last != m_lastProgressMs.end() && now - last->second < kJsonProgressMs)
        return;
    m_lastProgressMs[port] = now;
    const JsonLine event = JsonLine()
                               .add("event", "progress")
                               .add("port", port)
                               .add("line", line)
                               .add("lines", lines)
                               .add("seconds", rounded(seconds));
    m_out.write(event.bytes(), true);
}

void JsonReporter::resend(const QString& port, int line, const QString& cause)
{
    m_out.write(JsonLine().add("event", "resend").add("port", port).add("line", line).add("cause", cause).bytes());
}

void JsonReporter::done(const QString& port, int lines, double seconds)
{
    m_out.write(
        JsonLine().add("event", "done").add("port", port).add("lines", lines).add("seconds", rounded(seconds)).bytes());
}

void JsonReporter::failed(const QString& port, int code, const QString& reason, int line, int lines, double seconds)
{
    const JsonLine event = JsonLine()
                               .add("event", "failed")
                               .add("port", port)
                               .add("code", code)
                               .add("reason", reason)
                               .add("line", line)
                               .add("lines", lines)
                               .add("seconds", rounded(seconds));
    m_out.write(event.bytes());
}

void JsonReporter::logFailed(const QString& port, const QString& reason)
{
    m_out.write(JsonLine().add("event", "log-failed").add("port", port).add("reason", reason).bytes());
}

} // namespace tovrel::cli
