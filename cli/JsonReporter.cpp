/*
 * Writes the events of an update run or a station as JSON objects, one to a line. JsonReporter
 * keeps its state in maps keyed by port name: progress and resends that follow the last written
 * one too closely are held there, until a shared timer, the next resend or the port's end settles
 * them. done and failed settle what is held before they write the outcome. JsonStationReporter
 * keeps no state between calls: it adds a device's fields to the events about it, and sends plain
 * problems to the error output as text.
 */
#include "cli/JsonReporter.h"

#include "cli/ArgumentText.h"
#include "cli/ExitCode.h"
#include "cli/JsonLine.h"
#include "cli/Output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tovrel::cli {

namespace {

constexpr qint64 kJsonProgressMs = 100;
// A held progress goes a little after its tenth: whole milliseconds and an early timer never
// make two events closer than that.
constexpr qint64 kHeldProgressMs = kJsonProgressMs + 5;
// Measured from the last resend written, not the last one held, so a steady run of resends can't
// hold itself back for good.
constexpr qint64 kJsonResendMs = 100;

double rounded(double seconds)
{
    return std::round(seconds * 1000.0) / 1000.0;
}

QJsonValue orNull(const QString& value)
{
    return value.isEmpty() ? QJsonValue() : QJsonValue(value);
}

} // namespace

JsonReporter::JsonReporter(Output& out) : m_out(out) {}

// Defined here because the header only forward-declares QTimer, and unique_ptr needs the whole
// type to delete it.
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

// Writes at once if the port had no progress in the last 100 ms, else holds this one, replacing
// any held before. With one written at 1000 ms, a call at 1040 is held and the timer set for 65
// ms, to go out at about 1105; a call at 1102 is written straight away.
void JsonReporter::progress(const QString& port, int line, int lines, double seconds)
{
    const qint64 now = m_clock.elapsed();
    auto last = m_lastProgressMs.find(port);
    if (last != m_lastProgressMs.end() && now - last->second < kJsonProgressMs) {
        m_heldProgress[port] = HeldProgress{line, lines, seconds, now};
        if (!m_progressTimer) {
            m_progressTimer = std::make_unique<QTimer>();
            m_progressTimer->setSingleShot(true);
            // The reporter owns the timer, so the lambda can't run once this is gone. It needs a
            // running Qt event loop to fire.
            QObject::connect(m_progressTimer.get(), &QTimer::timeout, [this] { releaseProgress(); });
        }
        // One timer serves all ports. If it is already running, it is left alone: releaseProgress
        // looks at each held port and starts it again for those not yet due.
        if (!m_progressTimer->isActive())
            m_progressTimer->start(static_cast<int>(kHeldProgressMs - (now - last->second)));
        return;
    }
    // Left in place, the older count would go out after this newer one.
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

// Writes the held progress of each port whose 105 ms are over and keeps the rest, noting the
// shortest wait among them. If two ports still have 20 and 45 ms to go, the timer is started for
// 20.
void JsonReporter::releaseProgress()
{
    const qint64 now = m_clock.elapsed();
    qint64 nextMs = -1;
    // The header has no step because erase makes the iterator invalid: a kept entry moves on by
    // ++, a written one by what erase returns.
    for (auto held = m_heldProgress.begin(); held != m_heldProgress.end();) {
        const qint64 dueMs = m_lastProgressMs[held->first] + kHeldProgressMs - now;
        if (dueMs > 0) {
            nextMs = nextMs < 0 ? dueMs : std::min(nextMs, dueMs);
            ++held;
            continue;
        }
        // The count is still true now: no line was accepted since, or it would have been held.
        const HeldProgress& p = held->second;
        // The time spent held is added: a progress at 12.3 s held for 65 ms is written as 12.365.
        // The erase has to come after, as p refers into the entry.
        writeProgress(held->first, p.line, p.lines, p.seconds + (now - p.heldAtMs) / 1000.0, now);
        held = m_heldProgress.erase(held);
    }
    if (nextMs > 0)
        m_progressTimer->start(static_cast<int>(nextMs));
}

// A port's first resend goes out at once; those within 100 ms of the last written are only
// counted. With one written at 0 ms and others at 30 and 60, pending is 2, so one at 120 goes out
// with left_out 2. Had the port ended instead, releaseResends would write the one of 60 with
// left_out 1.
void JsonReporter::resend(const QString& port, int line, const QString& cause, int leftOut)
{
    const qint64 now = m_clock.elapsed();
    HeldResends& held = m_resends[port];
    // Added before the choice below, so the caller's own left-out resends count whether this one
    // is held or written.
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
    // With the record gone, a later resend on this port counts as its first and goes out at once.
    m_resends.erase(held);
}

// Reads what place stored, so place has to come before the port's outcome. A port not stored gets
// null for both fields; find is used because operator[] would insert an entry, which a const
// method can't do.
void JsonReporter::addPlace(JsonLine& event, const QString& port) const
{
    const auto found = m_places.find(port);
    const SerialPort none;
    const SerialPort& place = found == m_places.end() ? none : found->second;
    event.add("serial_number", place.serialNumber.isEmpty() ? QJsonValue() : QJsonValue(place.serialNumber))
        .add("usb_path", place.usbPath.isEmpty() ? QJsonValue() : QJsonValue(place.usbPath));
}

// Held progress is dropped, but held resends are written, and before the outcome: otherwise the
// resend events and their left_out would not add up to the whole count.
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
    // Left in place, it would be written by the timer after the port's outcome.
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

// ended is tested first, so completed means nothing until it is set. A reason is given only for a
// port that ended without completing, and a code below 0 becomes null: 0 stays a number, -1
// doesn't.
JsonLine outcomeObject(const PortOutcome& outcome)
{
    const QString result = !outcome.ended      ? QStringLiteral("no outcome")
                           : outcome.completed ? QStringLiteral("completed")
                                               : QStringLiteral("failed");
    return JsonLine()
        .add("name", outcome.port.Name)
        .add("path", outcome.port.Path)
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

JsonStationReporter::JsonStationReporter(Output& out, Output& err) : m_out(out), m_err(err) {}

// Only the presence of a key in already counts, not its value: a null serial_number from a worker
// stays and isn't added a second time. The line returned is the one passed in, so calls can be
// chained on it.
JsonLine& JsonStationReporter::addDevice(JsonLine& line, const StationDevice& device, const QJsonObject& already)
{
    auto add = [&](const char* key, const QJsonValue& value) {
        if (!already.contains(QLatin1String(key)))
            line.add(key, value);
    };
    add("device", device.key);
    add("port", device.port.Name);
    add("serial_number", orNull(device.port.serialNumber));
    add("usb_path", orNull(device.port.usbPath));
    add("label", orNull(device.label));
    return line;
}

void JsonStationReporter::error(const QString& text)
{
    m_err.write((QStringLiteral("tovrel-utility: ") + text + QLatin1Char('\n')).toLocal8Bit());
}

void JsonStationReporter::fileRefused(const QString& reason)
{
    JsonReporter(m_out).failed(QString(), kFileRefused, reason);
}

void JsonStationReporter::reportRefused(const QString& problem)
{
    m_out.write(JsonLine().add("event", "failed").add("code", kUsageError).add("reason", problem).bytes());
}

void JsonStationReporter::logFolderNotMade(const QString& folder)
{
    error(QStringLiteral("cannot make the log folder ") + printable(folder));
}

void JsonStationReporter::cannotStart(const QString& problem)
{
    error(problem);
}

void JsonStationReporter::began(const QString& file, int lines, const QString& sha256, bool again)
{
    m_out.write(JsonLine()
                    .add("event", "station")
                    .add("file", printable(file))
                    .add("sha256", sha256)
                    .add("lines", lines)
                    .add("again", again)
                    .bytes());
}

void JsonStationReporter::listUnread(const QString& problem)
{
    error(printable(problem));
}

void JsonStationReporter::found(const StationDevice& device)
{
    JsonLine event;
    event.add("event", "appeared");
    addDevice(event, device).add("path", device.port.Path);
    m_out.write(event.bytes());
}

void JsonStationReporter::disconnected(const StationDevice& device)
{
    JsonLine event;
    event.add("event", "disconnected");
    m_out.write(addDevice(event, device).bytes());
}

void JsonStationReporter::passedOver(const StationDevice& device, const QDateTime& updatedAt)
{
    JsonLine event;
    event.add("event", "passed-over");
    // Turned to UTC first, so the time reads the same whatever zone the station is in.
    addDevice(event, device).add("updated_at", updatedAt.toUTC().toString(Qt::ISODateWithMs));
    m_out.write(event.bytes());
}

// event has to be the parsed form of line: keys are looked up in event, but the fields are added
// to line, and a mismatch could leave a field out or give it twice.
void JsonStationReporter::workerSaid(const StationDevice& device, const QJsonObject& event, const QByteArray& line)
{
    // The worker's own event, with the device it is about (its port is there already).
    JsonLine said = JsonLine::extending(line);
    addDevice(said, device, event);
    m_out.write(said.bytes(), event.value(QStringLiteral("event")).toString() == QLatin1String("progress"));
}

// Takes the worker's own last event if there is one, else builds a failed event from the outcome.
// Either way the device's fields are added only where the line lacks them, which is why it is
// parsed again below.
void JsonStationReporter::ended(const StationDevice& device, const StationOutcome& outcome)
{
    // The worker's own event, or one said for it, the device it was about added at its end.
    QByteArray line = outcome.said;
    if (line.isEmpty())
        line = JsonLine()
                   .add("event", "failed")
                   .add("code", outcome.code)
                   .add("reason", outcome.reason)
                   .add("lines", outcome.counts.lines)
                   .add("accepted", outcome.counts.accepted)
                   .add("resent", outcome.counts.resent)
                   .bytes()
                   .trimmed();
    // Looks at the first and last character only, so a line with a newline still on its end fails;
    // the one built above is trimmed for this.
    if (!line.startsWith('{') || !line.endsWith('}'))
        line = JsonLine().add("event", "failed").add("code", outcome.code).add("reason", outcome.reason).bytes().trimmed();
    JsonLine event = JsonLine::extending(line);
    addDevice(event, device, QJsonDocument::fromJson(line).object());
    m_out.write(event.bytes());
}

void JsonStationReporter::dayRecordLost(const QString& reason)
{
    JsonReporter(m_out).reportFailed(reason);
}

// The failures are given twice in the same order, as bare keys and with details, so entry n of
// failed_devices matches entry n of failures.
void JsonStationReporter::tally(const StationTally& tally)
{
    QJsonArray failedDevices;
    std::vector<JsonLine> failures;
    for (const StationTally::Failure& failure : tally.failed) {
        failedDevices.append(failure.device.key);
        failures.push_back(JsonLine()
                               .add("device", failure.device.key)
                               .add("port", failure.device.port.Name)
                               .add("usb_path", orNull(failure.device.port.usbPath))
                               .add("label", orNull(failure.device.label))
                               .add("code", failure.code)
                               .add("reason", failure.reason));
    }
    m_out.write(JsonLine()
                    .add("event", "tally")
                    .add("devices", tally.devices)
                    .add("completed", tally.completed)
                    .add("failed", static_cast<int>(tally.failed.size()))
                    .add("passed_over", tally.passedOver)
                    .add("updates", tally.updates)
                    .add("failed_devices", failedDevices)
                    .add("failures", failures)
                    .bytes());
}

// Leaves the writing to the caller. The time is read from the clock here, so this has to be called
// as the update ends. Unlike the station's events, the entry has no event field.
JsonLine dayRecordEntry(const StationDevice& device, const StationOutcome& outcome, const QString& file,
                        const QString& sha256)
{
    JsonLine entry;
    entry.add("time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    JsonStationReporter::addDevice(entry, device)
        .add("file", printable(file))
        .add("sha256", sha256)
        .add("result", outcome.completed ? QStringLiteral("completed") : QStringLiteral("failed"))
        .add("code", outcome.code)
        .add("reason", outcome.completed ? QJsonValue() : QJsonValue(outcome.reason))
        .add("lines", outcome.counts.lines)
        .add("accepted", outcome.counts.accepted)
        .add("resent", outcome.counts.resent)
        .add("seconds", rounded(outcome.seconds));
    return entry;
}

} // namespace tovrel::cli
