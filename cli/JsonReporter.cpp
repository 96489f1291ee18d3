#include "cli/JsonReporter.h"

#include "cli/JsonLine.h"
#include "cli/Output.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tovrel::cli {

namespace {

constexpr qint64 kJsonProgressMs = 100;
// A held progress goes a little after its tenth: whole milliseconds and an early timer never
// make two events closer than that.
constexpr qint64 kHeldProgressMs = kJsonProgressMs + 5;
constexpr qint64 kJsonResendMs = 100;

double rounded(double seconds)
{
    return std::round(seconds * 1000.0) / 1000.0;
}

} // namespace

JsonReporter::JsonReporter(Output& out) : m_out(out) {}

JsonReporter::~JsonReporter() = default;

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
    if (last != m_lastProgressMs.end() && now - last->second < kJsonProgressMs) {
        m_heldProgress[port] = HeldProgress{line, lines, seconds, now};
        if (!m_progressTimer) {
            m_progressTimer = std::make_unique<QTimer>();
            m_progressTimer->setSingleShot(true);
            QObject::connect(m_progressTimer.get(), &QTimer::timeout, [this] { releaseProgress(); });
        }
        if (!m_progressTimer->isActive())
            m_progressTimer->start(static_cast<int>(kHeldProgressMs - (now - last->second)));
        return;
    }
    m_heldProgress.erase(port);
    writeProgress(port, line, lines, seconds, now);
}

void JsonReporter::writeProgress(const QString& port, int line, int lines, double seconds, qint64 now)
{
    m_lastProgressMs[port] = now;
    const JsonLine event = JsonLine()
                               .add("event", "progress")
                               .add("port", port)
                               .add("line", line)
                               .add("lines", lines)
                               .add("seconds", rounded(seconds));
    m_out.write(event.bytes(), true);
}

void JsonReporter::releaseProgress()
{
    const qint64 now = m_clock.elapsed();
    qint64 nextMs = -1;
    for (auto held = m_heldProgress.begin(); held != m_heldProgress.end();) {
        const qint64 dueMs = m_lastProgressMs[held->first] + kHeldProgressMs - now;
        if (dueMs > 0) {
            nextMs = nextMs < 0 ? dueMs : std::min(nextMs, dueMs);
            ++held;
            continue;
        }
        // The count is still true now: no line was accepted since, or it would have been held.
        const HeldProgress& p = held->second;
        writeProgress(held->first, p.line, p.lines, p.seconds + (now - p.heldAtMs) / 1000.0, now);
        held = m_heldProgress.erase(held);
    }
    if (nextMs > 0)
        m_progressTimer->start(static_cast<int>(nextMs));
}

void JsonReporter::resend(const QString& port, int line, const QString& cause, int leftOut)
{
    const qint64 now = m_clock.elapsed();
    HeldResends& held = m_resends[port];
    held.pending += leftOut;
    if (held.reported && now - held.lastMs < kJsonResendMs) {
        // Held back: told with the next one that goes out, or when the port ends.
        ++held.pending;
        held.line = line;
        held.cause = cause;
        return;
    }
    writeResend(port, line, cause, held.pending);
    held.pending = 0;
    held.reported = true;
    held.lastMs = now;
}

void JsonReporter::writeResend(const QString& port, int line, const QString& cause, int leftOut)
{
    JsonLine event = JsonLine().add("event", "resend").add("port", port).add("line", line).add("cause", cause);
    if (leftOut > 0)
        event.add("left_out", leftOut);
    m_out.write(event.bytes());
}

void JsonReporter::releaseResends(const QString& port)
{
    const auto held = m_resends.find(port);
    if (held == m_resends.end())
        return;
    // The last one held stands for itself; the rest were left out before it.
    if (held->second.pending > 0)
        writeResend(port, held->second.line, held->second.cause, held->second.pending - 1);
    m_resends.erase(held);
}

void JsonReporter::addPlace(JsonLine& event, const QString& port) const
{
    const auto found = m_places.find(port);
    const PortInfo none;
    const PortInfo& place = found == m_places.end() ? none : found->second;
    event.add("serial_number", place.serialNumber.isEmpty() ? QJsonValue() : QJsonValue(place.serialNumber))
        .add("usb_path", place.usbPath.isEmpty() ? QJsonValue() : QJsonValue(place.usbPath));
}

void JsonReporter::done(const QString& port, const Counts& counts, double seconds)
{
    // The outcome carries the exact count; no progress comes after it.
    m_heldProgress.erase(port);
    releaseResends(port);
    JsonLine event = JsonLine()
                         .add("event", "done")
                         .add("port", port)
                         .add("lines", counts.accepted)
                         .add("accepted", counts.accepted)
                         .add("resent", counts.resent)
                         .add("seconds", rounded(seconds));
    addPlace(event, port);
    m_out.write(event.bytes());
}

void JsonReporter::failed(const QString& port, int code, const QString& reason, const Counts& counts, double seconds)
{
    m_heldProgress.erase(port);
    releaseResends(port);
    JsonLine event = JsonLine()
                         .add("event", "failed")
                         .add("port", port)
                         .add("code", code)
                         .add("reason", reason)
                         .add("line", counts.line)
                         .add("accepted", counts.accepted)
                         .add("lines", counts.lines)
                         .add("resent", counts.resent)
                         .add("seconds", rounded(seconds));
    addPlace(event, port);
    m_out.write(event.bytes());
}

void JsonReporter::logFailed(const QString& port, const QString& reason)
{
    m_out.write(JsonLine().add("event", "log-failed").add("port", port).add("reason", reason).bytes());
}

void JsonReporter::reportFailed(const QString& reason)
{
    m_out.write(JsonLine().add("event", "report-failed").add("reason", reason).bytes());
}

void JsonReporter::summary(int code, const std::vector<PortOutcome>& ports)
{
    std::vector<JsonLine> rows;
    for (const PortOutcome& outcome : ports)
        rows.push_back(outcomeObject(outcome));
    m_out.write(JsonLine().add("event", "summary").add("code", code).add("ports", rows).bytes());
}

JsonLine outcomeObject(const PortOutcome& outcome)
{
    const QString result = !outcome.ended      ? QStringLiteral("no outcome")
                           : outcome.completed ? QStringLiteral("completed")
                                               : QStringLiteral("failed");
    return JsonLine()
        .add("name", outcome.port.name)
        .add("path", outcome.port.path)
        .add("serial_number", outcome.port.serialNumber.isEmpty() ? QJsonValue() : QJsonValue(outcome.port.serialNumber))
        .add("usb_path", outcome.port.usbPath.isEmpty() ? QJsonValue() : QJsonValue(outcome.port.usbPath))
        .add("result", result)
        .add("code", outcome.code >= 0 ? QJsonValue(outcome.code) : QJsonValue())
        .add("reason", outcome.completed || !outcome.ended ? QJsonValue() : QJsonValue(outcome.reason))
        .add("accepted", outcome.counts.accepted)
        .add("lines", outcome.counts.lines)
        .add("resent", outcome.counts.resent)
        .add("seconds", rounded(outcome.seconds));
}

} // namespace tovrel::cli
