#include "cli/Station.h"

#include "cli/ArgumentText.h"
#include "cli/CheckCommand.h"
#include "cli/ExitCode.h"
#include "cli/JsonLine.h"
#include "cli/JsonReporter.h"
#include "cli/Output.h"
#include "cli/RunLog.h"
#include "cli/StationRows.h"
#include "platform/SignalCloser.h"
#include "platform/Sha256.h"
#include "update/UpdateFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <map>

#include <unistd.h>

namespace tovrel::cli {

namespace {

// Where the system cannot say when its ports change (no udev, a test's list), the list is read
// again this often: a device plugged in is found within half a second.
constexpr int kLookMs = 500;

bool samePort(const SerialPort& a, const SerialPort& b)
{
    return a.Name == b.Name && a.Path == b.Path;
}

QByteArray text(const QString& line)
{
    return (line + QLatin1Char('\n')).toLocal8Bit();
}

} // namespace

Station::Station(const Options& options, const UpdateFile& file, const QString& sha256, Output& out, Output& err)
    : m_options(options), m_file(file), m_sha256(sha256), m_out(out), m_err(err), m_pool(options, sha256)
{
    if (!m_options.json)
        m_rows = std::make_unique<StationRows>(HumanDisplay::ofStandardStreams(false), m_out, m_err);
}

Station::~Station() = default;

bool Station::Record::completed() const
{
    return code == kCompleted || code == kLogNotWritten;
}

int Station::run()
{
    if (!m_options.report.isEmpty()) {
        const QString problem = dayRecordPathProblem(m_options.report, m_options.file, m_options.log);
        if (!problem.isEmpty()) {
            if (m_options.json)
                m_out.write(JsonLine().add("event", "failed").add("code", kUsageError).add("reason", problem).bytes());
            else
                m_err.write(text(QStringLiteral("tovrel-utility: ") + problem));
            return kUsageError;
        }
    }
    if (!m_options.log.isEmpty() && !QDir().mkpath(m_options.log)) {
        m_err.write(text(QStringLiteral("tovrel-utility: cannot make the log folder ") + printable(m_options.log)));
        return kInternalError;
    }
    if (!m_options.report.isEmpty()) {
        const QString problem = m_dayRecord.open(m_options.report);
        if (!problem.isEmpty()) {
            m_err.write(text(QStringLiteral("tovrel-utility: ") + problem));
            return kInternalError;
        }
    }
    QString error;
    if (!m_pool.prepare(m_file.bytes(), &error)) {
        m_err.write(text(QStringLiteral("tovrel-utility: ") + error));
        return kInternalError;
    }
    SignalCloser signalPipe([this](int number) { stop(number); });
    if (m_options.json)
        m_out.write(JsonLine()
                        .add("event", "station")
                        .add("file", printable(m_options.file))
                        .add("sha256", m_sha256)
                        .add("lines", m_file.linesToSend())
                        .add("again", m_options.again)
                        .bytes());
    else
        m_err.write(text(QStringLiteral("station: ") + printable(m_options.file) + QStringLiteral(", ") +
                         QString::number(m_file.linesToSend()) + QStringLiteral(" lines, sha256 ") + m_sha256 +
                         QStringLiteral(", ") + QDateTime::currentDateTime().toString(Qt::ISODate) +
                         (m_options.again ? QStringLiteral("; every device that looks like the device is updated each "
                                                           "time it appears (those plugged in now too)")
                                          : QStringLiteral("; every device that looks like the device is updated once "
                                                           "as it appears (those plugged in now too)")) +
                         QStringLiteral("; Ctrl-C ends with a tally")));
    m_watcher = std::make_unique<PortWatcher>(m_catalogue, m_timers, kLookMs);
    m_watcher->start([this] { look(); });
    m_pool.watch();
    look();
    m_loop.exec();
    m_watcher->stop();
    m_pool.stopWatching();
    return tally();
}

Station::Record& Station::record(const QString& key)
{
    for (Record& r : m_records) {
        if (r.key == key)
            return r;
    }
    m_records.push_back(Record());
    m_records.back().key = key;
    return m_records.back();
}

QString Station::keyOf(const SerialPort& port) const
{
    if (!port.serialNumber.isEmpty()) {
        if (!m_cloned.contains(port.serialNumber))
            return port.serialNumber;
        return port.serialNumber + QLatin1Char('@') + (port.usbPath.isEmpty() ? port.Name : port.usbPath);
    }
    if (!port.usbPath.isEmpty())
        return QStringLiteral("usb:") + port.usbPath;
    return port.Name + QStringLiteral(" (") + port.Path + QLatin1Char(')');
}

QString Station::labelOf(const SerialPort& port) const
{
    for (const SocketLabel& label : m_options.labels) {
        if (!port.usbPath.isEmpty() && label.usbPath == port.usbPath)
            return label.name;
    }
    return port.label;
}

QString Station::placeText(const Device& device) const
{
    QStringList where;
    if (!device.port.serialNumber.isEmpty() || !device.port.usbPath.isEmpty())
        where << printable(device.port.Name);
    if (!device.port.usbPath.isEmpty() && !device.key.startsWith(QLatin1String("usb:")))
        where << QStringLiteral("usb ") + printable(device.port.usbPath);
    if (!device.label.isEmpty())
        where << printable(device.label);
    return printable(device.key) + (where.isEmpty() ? QString() : QStringLiteral(" (") + where.join(QStringLiteral(", ")) +
                                                                      QLatin1Char(')'));
}

JsonLine& Station::addPlace(JsonLine& line, const Device& device, const QByteArray& already) const
{
    auto orNull = [](const QString& value) { return value.isEmpty() ? QJsonValue() : QJsonValue(value); };
    const QJsonObject has = QJsonDocument::fromJson(already).object();
    auto add = [&](const char* key, const QJsonValue& value) {
        if (!has.contains(QLatin1String(key)))
            line.add(key, value);
    };
    add("device", device.key);
    add("port", device.port.Name);
    add("serial_number", orNull(device.port.serialNumber));
    add("usb_path", orNull(device.port.usbPath));
    add("label", orNull(device.label));
    return line;
}

void Station::say(const QString& line, bool toOut)
{
    m_rows->say(line, toOut);
}

void Station::look()
{
    if (m_signal != 0)
        return;
    QString problem;
    const std::vector<SerialPort> ports = m_catalogue.list(&problem);
    if (!problem.isEmpty()) {
        // A list that cannot be read is never "every device unplugged": said once, the next look tries again.
        if (problem != m_listProblem) {
            if (m_options.json)
                m_err.write(text(QStringLiteral("tovrel-utility: ") + printable(problem)));
            else
                say(QStringLiteral("tovrel-utility: ") + printable(problem), false);
        }
        m_listProblem = problem;
        return;
    }
    m_listProblem.clear();
    // A port that went away is forgotten once its update has ended: plugged in again, it is judged
    // again, even when it came back before its worker had ended.
    for (const std::unique_ptr<Device>& device : m_devices) {
        if (device->gone ||
            std::any_of(ports.begin(), ports.end(), [&](const SerialPort& port) { return samePort(port, device->port); }))
            continue;
        device->gone = true;
        if (m_options.json) {
            JsonLine event;
            event.add("event", "disconnected");
            m_out.write(addPlace(event, *device).bytes());
        } else {
            say(placeText(*device) + QStringLiteral(": disconnected"), false);
        }
    }
    m_devices.erase(std::remove_if(m_devices.begin(), m_devices.end(),
                                   [this](const std::unique_ptr<Device>& device) {
                                       if (!device->finished || !device->gone)
                                           return false;
                                       m_pool.release(device->worker);
                                       return true;
                                   }),
                    m_devices.end());
    // Cloned adapters: a serial number two ports give at once names neither device; from then on
    // each is that number and its USB path, its record and its log its own.
    std::map<QString, int> serials;
    for (const SerialPort& port : ports) {
        if (looksLikeDevice(port) && !port.serialNumber.isEmpty())
            ++serials[port.serialNumber];
    }
    for (const auto& [serial, count] : serials) {
        if (count < 2 || m_cloned.contains(serial))
            continue;
        m_cloned.insert(serial);
        for (Record& r : m_records) {
            if (r.key == serial)
                r.key = keyOf(r.port);
        }
        for (const std::unique_ptr<Device>& device : m_devices) {
            if (device->key == serial)
                device->key = keyOf(device->port);
        }
    }
    for (const SerialPort& port : ports) {
        const bool known = std::any_of(m_devices.begin(), m_devices.end(),
                                       [&port](const std::unique_ptr<Device>& device) { return samePort(port, device->port); });
        if (looksLikeDevice(port) && !known)
            appeared(port);
    }
}

void Station::appeared(const SerialPort& port)
{
    m_devices.push_back(std::make_unique<Device>());
    Device& device = *m_devices.back();
    device.port = port;
    device.key = keyOf(port);
    device.label = labelOf(port);
    Record& known = record(device.key);
    known.port = port;
    known.label = device.label;
    if (known.completed() && !m_options.again) {
        // Many devices restart on their own USB port after an update: the same device, done.
        device.finished = true;
        known.passedOver = true;
        const QString at = known.completedAt.toString(QStringLiteral("HH:mm:ss"));
        if (m_options.json) {
            JsonLine event;
            event.add("event", "passed-over");
            addPlace(event, device).add("updated_at", known.completedAt.toUTC().toString(Qt::ISODateWithMs));
            m_out.write(event.bytes());
        } else {
            say(placeText(device) + QStringLiteral(": already updated at ") + at + QStringLiteral(", passed over"),
                true);
        }
        return;
    }
    startUpdate(device);
}

void Station::startUpdate(Device& device)
{
    const SerialPort& port = device.port;
    if (m_options.json) {
        JsonLine event;
        event.add("event", "appeared");
        addPlace(event, device).add("path", port.Path);
        m_out.write(event.bytes());
    } else {
        say(placeText(device) + QStringLiteral(": found on ") + printable(port.Path) + QStringLiteral(", updating"),
            false);
    }
    // One log per device, named as the device is (the socket's name first): a device updated
    // again adds to its own.
    const QString own = !port.serialNumber.isEmpty() ? device.key
                        : !port.usbPath.isEmpty()     ? QStringLiteral("usb-") + port.usbPath
                                                      : port.Name;
    const QString logName = device.label.isEmpty() ? own : device.label + QLatin1Char('_') + own;
    const QString log =
        m_options.log.isEmpty() ? QString() : QDir(m_options.log).filePath(logFileName(logName));
    Device* which = &device;
    WorkerPool::Handlers handlers;
    handlers.event = [this, which](const QJsonObject& event, const QByteArray& line) { handleEvent(*which, event, line); };
    handlers.ended = [this, which](int code, const QString& reason, bool silenced) {
        deviceEnded(*which, code, reason, silenced);
    };
    handlers.silenced = [this, which](const QString& reason) {
        which->outcome = QJsonObject();
        which->outcomeLine.clear();
        tell(*which, kTimedOut, reason);
    };
    device.worker = m_pool.start(port, log, std::move(handlers));
}

void Station::handleEvent(Device& device, const QJsonObject& event, const QByteArray& line)
{
    const QString kind = event.value(QStringLiteral("event")).toString();
    if (kind == QLatin1String("done") || kind == QLatin1String("failed")) {
        device.outcome = event;
        device.outcomeLine = line;
        return;
    }
    const bool shown = kind == QLatin1String("started") || kind == QLatin1String("progress") ||
                       kind == QLatin1String("resend") || kind == QLatin1String("log-failed");
    if (!shown || !line.endsWith('}'))
        return;
    if (m_options.json) {
        // The worker's own event, with the device it is about (its port is there already).
        JsonLine place;
        addPlace(place, device, line);
        m_out.write(line.chopped(1) + ',' + place.object().mid(1) + '\n', kind == QLatin1String("progress"));
        return;
    }
    const int lineNumber = event.value(QStringLiteral("line")).toInt();
    if (kind == QLatin1String("started"))
        m_rows->started(device.key, placeText(device), event.value(QStringLiteral("lines")).toInt());
    else if (kind == QLatin1String("progress"))
        m_rows->progress(device.key, lineNumber, event.value(QStringLiteral("lines")).toInt(),
                         event.value(QStringLiteral("seconds")).toDouble());
    else if (kind == QLatin1String("resend"))
        m_rows->resend(device.key, lineNumber, event.value(QStringLiteral("cause")).toString());
    else
        say(placeText(device) + QStringLiteral(": ") + printable(event.value(QStringLiteral("reason")).toString()),
            false);
}

void Station::deviceEnded(Device& device, int code, const QString& reason, bool silenced)
{
    device.finished = true;
    if (!silenced)
        tell(device, code, reason);
    if (m_signal != 0 && !anyRunning()) {
        m_loop.quit();
        return;
    }
    // udev says nothing more of a port that went while its update ran: look now, on the loop
    // (this device's worker is still handing on its end).
    QTimer::singleShot(0, &m_loop, [this] { look(); });
}

// The device's line: its outcome as the worker said it, or `reason` when it said none.
void Station::tell(Device& device, int code, const QString& reason)
{
    const QJsonObject& event = device.outcome;
    const bool done = reason.isEmpty() && event.value(QStringLiteral("event")).toString() == QLatin1String("done");
    const QString why = done ? QString() : reason.isEmpty() ? event.value(QStringLiteral("reason")).toString() : reason;
    Record& known = record(device.key);
    ++known.updates;
    known.code = code;
    known.reason = why;
    if (done || code == kCompleted || code == kLogNotWritten)
        known.completedAt = QDateTime::currentDateTime();
    const int lines = event.value(QStringLiteral("lines")).toInt(m_file.linesToSend());
    const int accepted = event.value(QStringLiteral("accepted")).toInt();
    const int resent = event.value(QStringLiteral("resent")).toInt();
    const double seconds = event.value(QStringLiteral("seconds")).toDouble();

    // The day's record first: a station killed now still has it.
    if (m_dayRecord.isOpen()) {
        JsonLine entry;
        entry.add("time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        addPlace(entry, device)
            .add("file", printable(m_options.file))
            .add("sha256", m_sha256)
            .add("result", done ? QStringLiteral("completed") : QStringLiteral("failed"))
            .add("code", code)
            .add("reason", done ? QJsonValue() : QJsonValue(why))
            .add("lines", lines)
            .add("accepted", accepted)
            .add("resent", resent)
            .add("seconds", std::round(seconds * 1000.0) / 1000.0);
        const QString lost = m_dayRecord.append(entry.bytes());
        if (!lost.isEmpty() && !m_dayRecordTold) {
            m_dayRecordTold = true;
            if (m_options.json)
                m_out.write(JsonLine().add("event", "report-failed").add("reason", lost).bytes());
            else
                say(QStringLiteral("tovrel-utility: ") + printable(lost), false);
        }
    }
    if (m_options.json) {
        QByteArray line = device.outcomeLine;
        if (line.isEmpty() || !reason.isEmpty())
            line = JsonLine()
                       .add("event", "failed")
                       .add("code", code)
                       .add("reason", reason)
                       .add("lines", lines)
                       .add("accepted", accepted)
                       .add("resent", resent)
                       .bytes()
                       .trimmed();
        if (!line.endsWith('}'))
            line = JsonLine().add("event", "failed").add("code", code).add("reason", reason).bytes().trimmed();
        // The worker's own event (or one said for it), the device it was about added at its end.
        JsonLine place;
        addPlace(place, device, line);
        m_out.write(line.chopped(1) + ',' + place.object().mid(1) + '\n');
        return;
    }
    m_rows->remove(device.key);
    const QString said = done ? completedText(lines, seconds) : failedText(code, why);
    m_rows->say(placeText(device) + QStringLiteral(": ") + said, true,
                done ? StationRows::Shade::Completed : StationRows::Shade::Failed);
}

void Station::stop(int signalNumber)
{
    if (m_signal == 0)
        m_runningAtSignal = anyRunning();
    m_signal = signalNumber;
    if (m_watcher)
        m_watcher->stop();
    m_pool.forward(signalNumber);
    if (!anyRunning())
        m_loop.quit();
}

bool Station::anyRunning() const
{
    return std::any_of(m_devices.begin(), m_devices.end(),
                       [](const std::unique_ptr<Device>& device) { return !device->finished; });
}

int Station::tally()
{
    // Counted by device, each by its last update: a device updated again after a failure that
    // then completed is a completed one.
    int updates = 0, completed = 0, passedOver = 0;
    bool logLost = false;
    std::vector<const Record*> failed;
    for (const Record& r : m_records) {
        updates += r.updates;
        passedOver += r.passedOver ? 1 : 0;
        if (r.code < 0)
            continue;
        if (r.completed())
            ++completed;
        else
            failed.push_back(&r);
        logLost = logLost || r.code == kLogNotWritten;
    }
    const int devices = completed + static_cast<int>(failed.size());
    if (m_options.json) {
        QJsonArray failedDevices;
        std::vector<JsonLine> failures;
        for (const Record* r : failed) {
            failedDevices.append(r->key);
            failures.push_back(JsonLine()
                                   .add("device", r->key)
                                   .add("port", r->port.Name)
                                   .add("usb_path", r->port.usbPath.isEmpty() ? QJsonValue() : QJsonValue(r->port.usbPath))
                                   .add("label", r->label.isEmpty() ? QJsonValue() : QJsonValue(r->label))
                                   .add("code", r->code)
                                   .add("reason", r->reason));
        }
        m_out.write(JsonLine()
                        .add("event", "tally")
                        .add("devices", devices)
                        .add("completed", completed)
                        .add("failed", static_cast<int>(failed.size()))
                        .add("passed_over", passedOver)
                        .add("updates", updates)
                        .add("failed_devices", failedDevices)
                        .add("failures", failures)
                        .bytes());
    } else {
        m_rows->clear();
        QString said = QStringLiteral("tally: ") + QString::number(devices) + QStringLiteral(" devices, ") +
                       QString::number(completed) + QStringLiteral(" completed, ") + QString::number(failed.size()) +
                       QStringLiteral(" failed, ") + QString::number(passedOver) + QStringLiteral(" passed over (") +
                       QString::number(updates) + QStringLiteral(" updates)");
        // Each failed device with its last failure: the board to take off the bench, and why.
        for (const Record* r : failed) {
            Device shown;
            shown.port = r->port;
            shown.key = r->key;
            shown.label = r->label;
            said += QStringLiteral("\n  ") + placeText(shown) + QStringLiteral(": ") + failedText(r->code, r->reason);
        }
        m_out.write(text(said));
    }
    // A device whose update a signal stopped needs the update again: the signal's code says so.
    if (m_signal != 0 && m_runningAtSignal)
        return 128 + m_signal;
    if (!failed.empty())
        return kNotAllPortsCompleted;
    return logLost ? kLogNotWritten : kCompleted;
}

int runStation(const Options& options)
{
    Output out(STDOUT_FILENO);
    Output err(STDERR_FILENO);
    // Judged once, before any port: every device gets these bytes, whatever happens to the file.
    UpdateFile file;
    const QString refusal = refusalOf(file, options.file, options.file);
    if (!refusal.isEmpty()) {
        if (options.json)
            JsonReporter(out).failed(QString(), kFileRefused, refusal);
        else
            err.write(text(QStringLiteral("tovrel-utility: ") + refusal));
        return kFileRefused;
    }
    const QString sha256 =
        QString::fromLatin1(Sha256::hexOf(file.bytes()));
    return Station(options, file, sha256, out, err).run();
}

} // namespace tovrel::cli
