#include "cli/Station.h"

#include "cli/CheckCommand.h"
#include "cli/ExitCode.h"
#include "cli/HumanReporter.h"
#include "cli/JsonReporter.h"
#include "cli/Output.h"
#include "cli/RunLog.h"
#include "platform/SignalCloser.h"
#include "platform/Sha256.h"
#include "update/UpdateFile.h"

#include <QDir>
#include <QJsonObject>

#include <algorithm>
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

} // namespace

Station::Station(const Options& options, const UpdateFile& file, const QString& sha256, StationReporter& reporter)
    : m_options(options), m_file(file), m_sha256(sha256), m_reporter(reporter), m_pool(options, sha256)
{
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
            m_reporter.reportRefused(problem);
            return kUsageError;
        }
    }
    if (!m_options.log.isEmpty() && !QDir().mkpath(m_options.log)) {
        m_reporter.logFolderNotMade(m_options.log);
        return kInternalError;
    }
    if (!m_options.report.isEmpty()) {
        const QString problem = m_dayRecord.open(m_options.report);
        if (!problem.isEmpty()) {
            m_reporter.cannotStart(problem);
            return kInternalError;
        }
    }
    QString error;
    if (!m_pool.prepare(m_file.bytes(), &error)) {
        m_reporter.cannotStart(error);
        return kInternalError;
    }
    SignalCloser signalPipe([this](int number) { stop(number); });
    m_reporter.began(m_options.file, m_file.linesToSend(), m_sha256, m_options.again);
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

void Station::look()
{
    if (m_signal != 0)
        return;
    QString problem;
    const std::vector<SerialPort> ports = m_catalogue.list(&problem);
    if (!problem.isEmpty()) {
        // A list that cannot be read is never "every device unplugged": said once, the next look tries again.
        if (problem != m_listProblem)
            m_reporter.listUnread(problem);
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
        m_reporter.disconnected(*device);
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
        m_reporter.passedOver(device, known.completedAt);
        return;
    }
    startUpdate(device);
}

void Station::startUpdate(Device& device)
{
    const SerialPort& port = device.port;
    m_reporter.found(device);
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
    if (shown && line.startsWith('{') && line.endsWith('}'))
        m_reporter.workerSaid(device, event, line);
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
    StationOutcome outcome;
    outcome.completed = reason.isEmpty() && event.value(QStringLiteral("event")).toString() == QLatin1String("done");
    outcome.code = code;
    outcome.reason =
        outcome.completed ? QString() : reason.isEmpty() ? event.value(QStringLiteral("reason")).toString() : reason;
    outcome.counts.lines = event.value(QStringLiteral("lines")).toInt(m_file.linesToSend());
    outcome.counts.accepted = event.value(QStringLiteral("accepted")).toInt();
    outcome.counts.resent = event.value(QStringLiteral("resent")).toInt();
    outcome.seconds = event.value(QStringLiteral("seconds")).toDouble();
    if (reason.isEmpty())
        outcome.said = device.outcomeLine;
    Record& known = record(device.key);
    ++known.updates;
    known.code = code;
    known.reason = outcome.reason;
    if (outcome.completed || code == kCompleted || code == kLogNotWritten)
        known.completedAt = QDateTime::currentDateTime();

    // The day's record first: a station killed now still has it.
    if (m_dayRecord.isOpen()) {
        const QString lost =
            m_dayRecord.append(dayRecordEntry(device, outcome, m_options.file, m_sha256).bytes());
        if (!lost.isEmpty() && !m_dayRecordTold) {
            m_dayRecordTold = true;
            m_reporter.dayRecordLost(lost);
        }
    }
    m_reporter.ended(device, outcome);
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
    StationTally counted;
    bool logLost = false;
    for (const Record& r : m_records) {
        counted.updates += r.updates;
        counted.passedOver += r.passedOver ? 1 : 0;
        if (r.code < 0)
            continue;
        if (r.completed())
            ++counted.completed;
        else
            counted.failed.push_back(StationTally::Failure{r, r.code, r.reason});
        logLost = logLost || r.code == kLogNotWritten;
    }
    counted.devices = counted.completed + static_cast<int>(counted.failed.size());
    m_reporter.tally(counted);
    // A device whose update a signal stopped needs the update again: the signal's code says so.
    if (m_signal != 0 && m_runningAtSignal)
        return 128 + m_signal;
    if (!counted.failed.empty())
        return kNotAllPortsCompleted;
    return logLost ? kLogNotWritten : kCompleted;
}

int runStation(const Options& options)
{
    Output out(STDOUT_FILENO);
    Output err(STDERR_FILENO);
    std::unique_ptr<StationReporter> reporter;
    if (options.json)
        reporter = std::make_unique<JsonStationReporter>(out, err);
    else
        reporter = std::make_unique<HumanStationReporter>(HumanDisplay::ofStandardStreams(false), out, err);
    // Judged once, before any port: every device gets these bytes, whatever happens to the file.
    UpdateFile file;
    const QString refusal = refusalOf(file, options.file, options.file);
    if (!refusal.isEmpty()) {
        reporter->fileRefused(refusal);
        return kFileRefused;
    }
    const QString sha256 = QString::fromLatin1(Sha256::hexOf(file.bytes()));
    return Station(options, file, sha256, *reporter).run();
}

} // namespace tovrel::cli
