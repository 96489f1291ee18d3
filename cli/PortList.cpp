#include "cli/PortList.h"

#include "cli/ArgumentText.h"
#include "cli/FileIdentity.h"
#include "platform/QtSerial.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <iterator>

namespace tovrel::cli {

namespace {

const QString kSerialPrefix = QStringLiteral("serial:");
const QString kUsbPrefix = QStringLiteral("usb:");

QString shown(const SerialPort& port)
{
    return printable(port.Name) + QStringLiteral(" (") + printable(port.Path) + QLatin1Char(')');
}

QString names(const std::vector<SerialPort>& ports, QString (*show)(const SerialPort&) = shown)
{
    QStringList list;
    for (const SerialPort& port : ports)
        list << show(port);
    return list.isEmpty() ? QStringLiteral("none") : list.join(QStringLiteral(", "));
}

} // namespace

QString describePort(const SerialPort& port)
{
    QString text = printable(port.Name) + QStringLiteral(" (") + printable(port.Path);
    if (!port.serialNumber.isEmpty())
        text += QStringLiteral(", serial ") + printable(port.serialNumber);
    if (!port.usbPath.isEmpty())
        text += QStringLiteral(", usb ") + printable(port.usbPath);
    return text + QLatin1Char(')');
}

QString samePortTwice(const std::vector<SerialPort>& ports)
{
    for (size_t i = 0; i < ports.size(); ++i) {
        const auto device = identityOf(toArgument(ports[i].Path));
        for (size_t k = 0; k < i; ++k) {
            const SerialPort& earlier = ports[k];
            const bool samePath = earlier.Path == ports[i].Path;
            const auto earlierDevice = identityOf(toArgument(earlier.Path));
            if (samePath || (device && earlierDevice && device->isSameAs(*earlierDevice)))
                return QStringLiteral("Ports ") + shown(earlier) + QStringLiteral(" and ") + shown(ports[i]) +
                       QStringLiteral(" are the same device; give each device once.");
            if (earlier.Name == ports[i].Name)
                return QStringLiteral("Ports ") + shown(earlier) + QStringLiteral(" and ") + shown(ports[i]) +
                       QStringLiteral(" have the same name; give each port a name of its own (NAME=PATH).");
        }
    }
    return QString();
}

std::optional<SerialPort> resolvePort(const QString& given, const std::vector<SerialPort>& ports, QString* error,
                                      bool* absent)
{
    if (absent)
        *absent = false;
    const bool bySerial = given.startsWith(kSerialPrefix);
    if (bySerial || given.startsWith(kUsbPrefix)) {
        // Names that stay when the system numbers its ports differently after a boot.
        const QString wanted = given.mid(bySerial ? kSerialPrefix.size() : kUsbPrefix.size());
        const QString what = bySerial ? QStringLiteral("USB serial number '") : QStringLiteral("USB port path '");
        std::vector<SerialPort> matching;
        for (const SerialPort& port : ports) {
            if ((bySerial ? port.serialNumber : port.usbPath) == wanted)
                matching.push_back(port);
        }
        if (matching.size() == 1)
            return matching.front();
        if (matching.empty()) {
            if (absent)
                *absent = true;
            *error = QStringLiteral("No port has the ") + what + printable(wanted) + QStringLiteral("'. Ports: ") +
                     names(ports, describePort) + QLatin1Char('.');
        } else {
            *error = QStringLiteral("Several ports have the ") + what + printable(wanted) +
                     QStringLiteral("'; choose one by its name or path: ") + names(matching, describePort) +
                     QLatin1Char('.');
        }
        return std::nullopt;
    }
    if (auto named = portFromNamePath(given)) {
        addSysfsKnowledge(*named);
        return named;
    }
    for (const SerialPort& port : ports) {
        if (port.Name == given)
            return port;
    }
    for (const SerialPort& port : ports) {
        if (serialPortMatchesPath(port, given))
            return port;
    }
    // A device path the list does not hold (a pseudo-terminal, a port that came just now).
    if (given.contains(QLatin1Char('/'))) {
        SerialPort port(QFileInfo(given).fileName(), given);
        addSysfsKnowledge(port);
        return port;
    }
    if (absent)
        *absent = true;
    *error = QStringLiteral("No port '") + printable(given) + QStringLiteral("'. Ports: ") + names(ports) +
             QLatin1Char('.');
    return std::nullopt;
}

std::optional<SerialPort> choosePort(const std::vector<SerialPort>& ports, QString* error)
{
    // Never a port that does not look like the device's, even a lone one: a bench PC's ttyS0 would
    // get the start command and a firmware's first line.
    if (auto lone = lonePort(ports))
        return lone;
    std::vector<SerialPort> candidates;
    std::copy_if(ports.begin(), ports.end(), std::back_inserter(candidates), looksLikeDevice);
    if (ports.empty())
        *error = QStringLiteral("No serial port found. Is the device plugged in?");
    else if (candidates.empty())
        *error = QStringLiteral("No port looks like the device; choose one with --port. Ports: ") + names(ports) +
                 QLatin1Char('.');
    else
        *error = QStringLiteral("Several ports look like the device; choose one with --port. Candidates: ") +
                 names(candidates) + QLatin1Char('.');
    return std::nullopt;
}

OpenCheck tryOpen(const SerialPort& port, const std::function<void()>& whileOpen)
{
    QtSerial serial;
    serial.setSerialPort(port);
    OpenCheck check;
    check.opens = serial.Open();
    if (check.opens && whileOpen)
        whileOpen();
    serial.Close();
    if (!check.opens) {
        check.code = serial.LastErrorCode();
        check.reason = openFailureReason(check.code);
        check.fix = openFailureFix(check.code);
    }
    return check;
}

} // namespace tovrel::cli
