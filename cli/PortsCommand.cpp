/*
 * Prints what is known of each port: its names, USB details, driver, latency timer, and whether it
 * opens now. The ports come from the list, or from resolving the --port values against it, and
 * leave in one of three forms: bare names for completion, a JSON line, or text for a person. For
 * the last two each port is really opened for a moment, because some of the answers exist only
 * while it is held. Output is gathered in memory and written at the end, so a port that cannot be
 * resolved leaves standard output empty.
 */
#include "cli/PortsCommand.h"

#include "cli/ArgumentText.h"
#include "cli/ExitCode.h"
#include "cli/JsonLine.h"
#include "cli/PortList.h"
#include "platform/SerialDriver.h"
#include "update/Protocol.h"

#include <QJsonValue>

#include <cstdio>
#include <optional>

namespace tovrel::cli {

namespace {

// An unknown value becomes JSON null while its key stays, so a reader finds the same keys for
// every port and can tell unknown from empty.
QJsonValue orNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// Keeps a timer of 0 apart from one that could not be read: 0 stays a number, no value becomes
// null.
QJsonValue orNull(const std::optional<int>& number)
{
    return number ? QJsonValue(*number) : QJsonValue();
}

// For the text form: "-" marks an unknown value, so no label is left with nothing after it.
QString orDash(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("-") : printable(text);
}

QString msOrDash(const std::optional<int>& ms)
{
    return ms ? QStringLiteral("%1 ms").arg(*ms) : QStringLiteral("-");
}

// heldMs: the latency timer read while the utility held the port open.
LatencyAdvice latencyAdviceFor(const SerialPort& port, const SerialDriver& driver, const std::optional<int>& heldMs)
{
#ifdef Q_OS_WIN
    // Windows keeps an FTDI adapter's timer in its driver's own settings, out of the utility's reach.
    if (port.vidPid.startsWith(QLatin1String("0403:")))
        return {latencyCost(16) + QStringLiteral(" (16 ms is the driver's default)"), latencyFix(driver)};
#else
    // The port itself is read only in the Windows branch; elsewhere the driver and the held
    // reading are enough.
    Q_UNUSED(port);
#endif
    return adviceOnLatency(driver, heldMs);
}

// The line every update opens the port with.
JsonLine lineSettings()
{
    return JsonLine()
        .add("baud", protocol::kBaudRate)
        .add("data_bits", protocol::kDataBits)
        .add("parity", QStringLiteral("none"))
        .add("stop_bits", protocol::kStopBits)
        .add("flow_control", QStringLiteral("none"));
}

} // namespace

// Returns kPortNotChosen at the first --port value that resolves to nothing. A port that is found
// but does not open is a result to show, not a failure, and still ends in kCompleted.
int listPortsCommand(const Options& options)
{
    std::vector<SerialPort> ports = listPorts();
    if (!options.ports.isEmpty()) {
        // Only the ports asked about, which may be device paths the system does not list.
        std::vector<SerialPort> chosen;
        // Keeps the order of the --port values, and shows a port given twice two times.
        for (const QString& given : options.ports) {
            QString error;
            const auto port = resolvePort(given, ports, &error);
            if (!port) {
                std::fprintf(stderr, "tovrel-utility: %s\n", qPrintable(error));
                return kPortNotChosen;
            }
            chosen.push_back(*port);
        }
        ports = chosen;
    }

    // Comes before the JSON test, so namesOnly wins when both options are set.
    if (options.namesOnly) {
        // What shell completion offers after --port: read from the list alone, no port opened.
        QByteArray names;
        for (const SerialPort& port : ports) {
            // Each line is a value resolvePort accepts. A port ttyUSB0 with serial number A1 and
            // USB path 1-2.3 gives "ttyUSB0", "serial:A1" and "usb:1-2.3".
            names += port.Name.toLocal8Bit() + '\n';
            if (!port.serialNumber.isEmpty())
                names += "serial:" + port.serialNumber.toLocal8Bit() + '\n';
            if (!port.usbPath.isEmpty())
                names += "usb:" + port.usbPath.toLocal8Bit() + '\n';
        }
        std::fwrite(names.constData(), 1, static_cast<size_t>(names.size()), stdout);
        std::fflush(stdout);
        return kCompleted;
    }

    const QString sysfs = sysfsRoot();
    QByteArray text;
    // Text only: with --json, no ports means no output, so a program reading it never meets a line
    // that is not JSON.
    if (!options.json && ports.empty())
        text = "No serial ports found.\n";
    for (const SerialPort& port : ports) {
        // Read before the port is opened: this is the timer as it stands while the utility leaves
        // the port alone.
        const SerialDriver driver = serialDriverOf(port.Path, sysfs);
        std::optional<int> heldMs;
        // The timer is read a second time from inside tryOpen, since its value may differ while
        // the port is held and a reading after the close would miss that. heldMs stays empty if
        // the port does not open.
        const OpenCheck check =
            tryOpen(port, [&] { heldMs = serialDriverOf(port.Path, sysfs).latencyTimerMs; });
        const LatencyAdvice advice = latencyAdviceFor(port, driver, heldMs);
        if (options.json) {
            text += JsonLine()
                        .add("name", port.Name)
                        .add("path", port.Path)
                        .add("description", orNull(port.description))
                        .add("manufacturer", orNull(port.manufacturer))
                        .add("vid_pid", orNull(port.vidPid))
                        .add("serial_number", orNull(port.serialNumber))
                        .add("usb_path", orNull(port.usbPath))
                        .add("looks_like_device", looksLikeDevice(port))
                        .add("line", lineSettings())
                        .add("opens", check.opens)
                        .add("reason", orNull(check.reason))
                        .add("fix", orNull(check.fix))
                        .add("driver", orNull(driver.name))
                        .add("latency_timer_ms", orNull(driver.latencyTimerMs))
                        .add("latency_timer_held_ms", orNull(heldMs))
                        .add("latency_cost", orNull(advice.cost))
                        .add("latency_fix", orNull(advice.fix))
                        .bytes();
            continue;
        }
        text += QStringLiteral("%1  %2\n").arg(printable(port.Name), printable(port.Path)).toLocal8Bit();
        text += QStringLiteral("  description: %1; manufacturer: %2; USB VID:PID: %3; serial number: %4; USB path: %5\n")
                    .arg(orDash(port.description), orDash(port.manufacturer), orDash(port.vidPid),
                         orDash(port.serialNumber), orDash(port.usbPath))
                    .toLocal8Bit();
        QString timer = msOrDash(driver.latencyTimerMs);
        // The second figure appears only when it adds something: 16 before and 1 while held gives
        // "16 ms, 1 ms while the utility holds the port", but 16 both times gives just "16 ms".
        if (heldMs && heldMs != driver.latencyTimerMs)
            timer += QStringLiteral(", %1 ms while the utility holds the port").arg(*heldMs);
        text += QStringLiteral("  driver: %1; latency timer: %2\n").arg(orDash(driver.name), timer).toLocal8Bit();
        // An empty cost means there is nothing to advise, and both lines are left out; the JSON
        // form keeps both keys, as null where empty.
        if (!advice.cost.isEmpty()) {
            text += QStringLiteral("  latency: %1\n").arg(advice.cost).toLocal8Bit();
            text += QStringLiteral("  latency fix: %1\n").arg(advice.fix).toLocal8Bit();
        }
        text += QStringLiteral("  looks like the device: %1\n")
                    .arg(looksLikeDevice(port) ? QStringLiteral("yes") : QStringLiteral("no"))
                    .toLocal8Bit();
        if (check.opens) {
            text += "  opens now: yes\n";
        } else {
            text += QStringLiteral("  opens now: no, %1\n").arg(check.reason).toLocal8Bit();
            if (!check.fix.isEmpty())
                text += QStringLiteral("  fix: %1\n").arg(check.fix).toLocal8Bit();
        }
        // What a terminal program needs to talk to the device on this port.
        text += QStringLiteral("  line: %1\n").arg(QLatin1String(protocol::kLineSettingsText)).toLocal8Bit();
    }
    // Written by its size in a single call, after every port has been tried, so nothing appears
    // until the slowest open is over.
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fflush(stdout);
    return kCompleted;
}

} // namespace tovrel::cli
