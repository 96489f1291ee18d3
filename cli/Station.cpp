#include "cli/Station.h"

#include "cli/ArgumentText.h"
#include "cli/ExitCode.h"
#include "cli/JsonLine.h"
#include "cli/JsonReporter.h"
#include "cli/Output.h"
#include "cli/RunLog.h"
#include "platform/QtSerial.h"
#include "platform/SignalCloser.h"
#include "platform/Sha256.h"
#include "update/UpdateFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include <unistd.h>

namespace tovrel::cli {

namespace {

// Where the system cannot say when its ports change (no udev, a test's list), the list is read
// again this often: a device plugged in is found within half a second.
constexpr int kLookMs = 500;

bool samePort(const PortInfo& a, const PortInfo& b)
{
    return a.name == b.name && a.path == b.path;
}

QByteArray text(const QString& line)
{
    return (line + QLatin1Char('\n')).toLocal8Bit();
}

} // namespace

Station::Station(const Options& options, const UpdateFile& file, const QString& sha256, Output& out, Output& err)
    : m_options(options), m_file(file), m_sha256(sha256), m_out(out), m_err(err)
{
}

Station::~Station() = default;

int Station::run()
{
    if (!m_options.log.isEmpty() && !QDir().mkpath(m_options.log)) {
        m_err.write(text(QStringLiteral("tovrel-utility: cannot make the log folder ") + printable(m_options.log)));
        return kInternalError;
    }
    QString error;
    if (!m_copy.make(m_file.bytes(), &error)) {
        m_err.write(text(QStringLiteral("tovrel-utility: ") + error));
        return kInternalError;
    }
    SignalCloser signalPipe([this](int number) { stop(number); });
    if (!m_options.json)
        m_err.write(text(QStringLiteral("station: ") + printable(m_options.file) + QStringLiteral(", ") +
                         QString::number(m_file.linesToSend()) + QStringLiteral(" lines, sha256 ") + m_sha256 +
                         QStringLiteral("; every device that looks like the device is updated as it appears (those "
                                        "plugged in now too); Ctrl-C ends with a tally")));
    // udev says when a port comes or goes; elsewhere, and for a test's list, the list is read again.
    QtSerialSystem system;
    const bool told = !portsListedByTest() && system.watch([this] { look(); });
    QObject::connect(&m_poll, &QTimer::timeout, [this] { look(); });
    if (!told)
        m_poll.start(kLookMs);
    QObject::connect(&m_silence, &QTimer::timeout, [this] { checkSilence(); });
    m_silence.start(kSilenceCheckMs);
    look();
    m_loop.exec();
    system.stopWatching();
    m_poll.stop();
    m_silence.stop();
    return tally();
}

void Station::look()
{
    if (m_signal != 0)
        return;
    QString problem;
    const std::vector<PortInfo> ports = listPorts(&problem);
    if (!problem.isEmpty()) {
        // A list that cannot be read is never "every device unplugged": said once, the next look tries again.
        if (problem != m_listProblem)
            m_err.write(text(QStringLiteral("tovrel-utility: ") + printable(problem)));
        m_listProblem = problem;
        return;
    }
    m_listProblem.clear();
    // A port that went away is forgotten once its update has ended: plugged in again, it is updated
    // again, even when it came back before its worker had ended.
    for (const std::unique_ptr<Device>& device : m_devices) {
        if (device->gone ||
            std::any_of(ports.begin(), ports.end(), [&](const PortInfo& port) { return samePort(port, device->port); }))
            continue;
        device->gone = true;
        if (m_options.json)
            m_out.write(JsonLine()
                            .add("event", "disconnected")
                            .add("device", device->id)
                            .add("port", device->port.name)
                            .bytes());
        else
            m_err.write(text(printable(device->id) + QStringLiteral(": disconnected from port ") +
                             printable(device->port.name)));
    }
    m_devices.erase(std::remove_if(m_devices.begin(), m_devices.end(),
                                   [](const std::unique_ptr<Device>& device) { return device->finished && device->gone; }),
                    m_devices.end());
    for (const PortInfo& port : ports) {
        const bool known = std::any_of(m_devices.begin(), m_devices.end(),
                                       [&port](const std::unique_ptr<Device>& device) { return samePort(port, device->port); });
        if (port.looksLikeDevice && !known)
            startUpdate(port);
    }
}

void Station::startUpdate(const PortInfo& port)
{
    m_devices.push_back(std::make_unique<Device>());
    Device& device = *m_devices.back();
    device.port = port;
    device.id = port.serialNumber.isEmpty() ? port.name + QStringLiteral(" (") + port.path + QLatin1Char(')')
                                            : port.serialNumber;
    if (m_options.json)
        m_out.write(JsonLine()
                        .add("event", "appeared")
                        .add("device", device.id)
                        .add("port", port.name)
                        .add("path", port.path)
                        .add("serial_number", port.serialNumber.isEmpty() ? QJsonValue() : QJsonValue(port.serialNumber))
                        .add("usb_path", port.usbPath.isEmpty() ? QJsonValue() : QJsonValue(port.usbPath))
                        .bytes());
    else
        m_err.write(text(printable(device.id) +
                         (port.serialNumber.isEmpty() ? QStringLiteral(": found, updating")
                                                      : QStringLiteral(": found on ") + printable(port.name) +
                                                            QStringLiteral(" (") + printable(port.path) +
                                                            QStringLiteral("), updating"))));
    // One log per device, named as the device is: a device updated again adds to its own.
    const QString log = m_options.log.isEmpty()
                            ? QString()
                            : QDir(m_options.log).filePath(logFileName(port.serialNumber.isEmpty() ? port.name
                                                                                                  : port.serialNumber));
    device.process = std::make_unique<WorkerProcess>(
        [this, &device](const QByteArray& line) { handleEvent(device, line); },
        [this, &device](int exitCode, bool crashed, const QString& why) { deviceEnded(device, exitCode, crashed, why); });
    device.process->start(workerArguments(port, m_options, m_copy.path(), m_sha256, log));
}

void Station::handleEvent(Device& device, const QByteArray& line)
{
    if (device.silenced)
        return;
    const QString kind = QJsonDocument::fromJson(line).object().value(QStringLiteral("event")).toString();
    if (kind == QLatin1String("done") || kind == QLatin1String("failed"))
        device.outcome = line;
}

void Station::deviceEnded(Device& device, int exitCode, bool crashed, const QString& why)
{
    if (device.finished)
        return;
    device.finished = true;
    device.process->readEvents();
    if (!device.silenced) {
        const int code = crashed ? kInternalError : exitCode;
        QString reason = why;
        if (reason.isEmpty() && device.outcome.isEmpty())
            reason = crashed ? QStringLiteral("the worker for this port was killed by signal ") + QString::number(exitCode)
                             : QStringLiteral("the worker for this port ended without an outcome");
        tell(device, code, reason);
    }
    if (m_signal != 0 && !anyRunning()) {
        m_loop.quit();
        return;
    }
    // udev says nothing more of a port that went while its update ran: look now, on the loop
    // (this device's worker is still handing on its end).
    QTimer::singleShot(0, &m_poll, [this] { look(); });
}

// The device's line: its outcome as the worker said it, or `reason` when it said none.
void Station::tell(Device& device, int code, const QString& reason)
{
    device.code = code;
    m_outcomes.push_back({device.id, code});
    const QJsonObject event = QJsonDocument::fromJson(device.outcome).object();
    if (m_options.json) {
        QByteArray line = device.outcome;
        if (line.isEmpty() || !reason.isEmpty())
            line = JsonLine()
                       .add("event", "failed")
                       .add("port", device.port.name)
                       .add("code", code)
                       .add("reason", reason)
                       .bytes()
                       .trimmed();
        // The worker's own event, the device it was about added at its end.
        line.chop(1);
        m_out.write(line + JsonLine().add("device", device.id).bytes().mid(1).prepend(','));
        return;
    }
    QString said;
    if (reason.isEmpty() && event.value(QStringLiteral("event")).toString() == QLatin1String("done"))
        said = QStringLiteral("Tovrel update complete! ") + QString::number(event.value(QStringLiteral("lines")).toInt()) +
               QStringLiteral(" lines in ") + QString::number(event.value(QStringLiteral("seconds")).toDouble(), 'f', 1) +
               QStringLiteral(" s");
    else
        said = QStringLiteral("failed (exit ") + QString::number(code) + QStringLiteral("): ") +
               printable(reason.isEmpty() ? event.value(QStringLiteral("reason")).toString() : reason);
    m_out.write(text(printable(device.id) + QStringLiteral(": ") + said));
}

void Station::checkSilence()
{
    if (m_held.sinceLastLook()) {
        for (const std::unique_ptr<Device>& device : m_devices)
            device->process->heardNow();
        return;
    }
    const qint64 mostMs = m_options.timeoutSeconds * 1000LL + kSilenceMarginMs;
    for (const std::unique_ptr<Device>& device : m_devices) {
        if (device->finished || device->silenced || device->process->silentMs() <= mostMs)
            continue;
        device->silenced = true;
        device->outcome.clear();
        tell(*device, kTimedOut,
             QStringLiteral("the worker for this port reported nothing for ") + QString::number(mostMs / 1000.0, 'f', 1) +
                 QStringLiteral(" s (stopped or hung) and was ended"));
        device->process->end();
    }
}

void Station::stop(int signalNumber)
{
    if (m_signal == 0)
        m_runningAtSignal = anyRunning();
    m_signal = signalNumber;
    m_poll.stop();
    for (const std::unique_ptr<Device>& device : m_devices) {
        if (!device->finished)
            device->process->signal(signalNumber);
    }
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
    int completed = 0;
    bool logLost = false;
    QStringList failed;
    for (const Outcome& outcome : m_outcomes) {
        if (outcome.code == kCompleted || outcome.code == kLogNotWritten)
            ++completed;
        else
            failed << outcome.id;
        logLost = logLost || outcome.code == kLogNotWritten;
    }
    if (m_options.json) {
        m_out.write(JsonLine()
                        .add("event", "tally")
                        .add("updates", static_cast<int>(m_outcomes.size()))
                        .add("completed", completed)
                        .add("failed", static_cast<int>(failed.size()))
                        .add("failed_devices", QJsonArray::fromStringList(failed))
                        .bytes());
    } else {
        QStringList shown;
        for (const QString& id : failed)
            shown << printable(id);
        m_out.write(text(QStringLiteral("tally: ") + QString::number(m_outcomes.size()) + QStringLiteral(" updates, ") +
                         QString::number(completed) + QStringLiteral(" completed, ") + QString::number(failed.size()) +
                         QStringLiteral(" failed") +
                         (failed.isEmpty() ? QString() : QStringLiteral(": ") + shown.join(QStringLiteral(", ")))));
    }
    // A device whose update a signal stopped needs the update again: the signal's code says so.
    if (m_signal != 0 && m_runningAtSignal)
        return 128 + m_signal;
    if (!failed.isEmpty())
        return kNotAllPortsCompleted;
    return logLost ? kLogNotWritten : kCompleted;
}

int runStation(const Options& options)
{
    Output out(STDOUT_FILENO);
    Output err(STDERR_FILENO);
    // Judged once, before any port: every device gets these bytes, whatever happens to the file.
    UpdateFile file;
    QString refusal;
    if (!file.loadNative(toArgument(options.file), &refusal))
        refusal = QStringLiteral("Could not read ") + printable(QFileInfo(options.file).fileName()) +
                  QStringLiteral(": ") + refusal;
    else if (!file.hasLinesToSend())
        refusal = printable(options.file) + QStringLiteral(" has no line to send before the end mark ';'");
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
