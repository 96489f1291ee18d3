#include "cli/PortList.h"

#include "cli/ArgumentText.h"
#include "cli/FileIdentity.h"
#include "link/PortNames.h"
#include "platform/QtSerial.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>

namespace tovrel::cli {

namespace {

QString hex4(quint16 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

std::optional<PortInfo> fromNamePath(const QString& given)
{
    const qsizetype equals = given.indexOf(QLatin1Char('='));
    if (equals <= 0 || equals == given.size() - 1)
        return std::nullopt;
    PortInfo port;
    port.name = given.left(equals);
    port.path = given.mid(equals + 1);
    port.looksLikeDevice = portNameEnablesConnect(port.name);
    return port;
}

QString shown(const PortInfo& port)
{
    return printable(port.name) + QStringLiteral(" (") + printable(port.path) + QLatin1Char(')');
}

QString names(const std::vector<PortInfo>& ports)
{
    QStringList list;
    for (const PortInfo& port : ports)
        list << shown(port);
    return list.isEmpty() ? QStringLiteral("none") : list.join(QStringLiteral(", "));
}

QStringList portsVariableEntries()
{
    return qEnvironmentVariable(kPortsVariable).split(QLatin1Char(','));
}

} // namespace

std::vector<PortInfo> listPorts()
{
    std::vector<PortInfo> ports;
    if (qEnvironmentVariableIsSet(kPortsVariable)) {
        // Judged whole before (portsVariableProblem).
        for (const QString& entry : portsVariableEntries()) {
            if (const auto port = fromNamePath(entry.trimmed()))
                ports.push_back(*port);
        }
        return ports;
    }
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        PortInfo port;
        port.name = info.portName();
        port.path = info.systemLocation();
        port.description = info.description();
        port.manufacturer = info.manufacturer();
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            port.vidPid = hex4(info.vendorIdentifier()) + QLatin1Char(':') + hex4(info.productIdentifier());
        port.serialNumber = info.serialNumber();
        port.looksLikeDevice = portNameEnablesConnect(port.name);
        ports.push_back(port);
    }
    return ports;
}

QString portsVariableProblem()
{
    if (!qEnvironmentVariableIsSet(kPortsVariable))
        return QString();
    const QString variable = QString::fromLatin1(kPortsVariable);
    const QString form = QStringLiteral("; it lists ports as NAME=PATH, separated by commas.");
    if (qEnvironmentVariableIsEmpty(kPortsVariable))
        return variable + QStringLiteral(" is empty") + form;
    const QStringList entries = portsVariableEntries();
    QStringList names;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString entry = entries[i].trimmed();
        if (entry.isEmpty())
            return variable + QStringLiteral(": entry ") + QString::number(i + 1) + QStringLiteral(" is empty") + form;
        const auto port = fromNamePath(entry);
        if (!port)
            return variable + QStringLiteral(": '") + printable(entry) + QStringLiteral("' is not NAME=PATH") + form;
        if (names.contains(port->name))
            return variable + QStringLiteral(": '") + printable(entry) + QStringLiteral("' names the port ") +
                   printable(port->name) + QStringLiteral(" a second time.");
        names << port->name;
    }
    return QString();
}

QString samePortTwice(const std::vector<PortInfo>& ports)
{
    for (size_t i = 0; i < ports.size(); ++i) {
        const auto device = identityOf(toArgument(ports[i].path));
        for (size_t k = 0; k < i; ++k) {
            const PortInfo& earlier = ports[k];
            const bool samePath = earlier.path == ports[i].path;
            const auto earlierDevice = identityOf(toArgument(earlier.path));
            if (samePath || (device && earlierDevice && device->isSameAs(*earlierDevice)))
                return QStringLiteral("Ports ") + shown(earlier) + QStringLiteral(" and ") + shown(ports[i]) +
                       QStringLiteral(" are the same device; give each device once.");
            if (earlier.name == ports[i].name)
                return QStringLiteral("Ports ") + shown(earlier) + QStringLiteral(" and ") + shown(ports[i]) +
                       QStringLiteral(" have the same name; give each port a name of its own (NAME=PATH).");
        }
    }
    return QString();
}

std::optional<PortInfo> resolvePort(const QString& given, const std::vector<PortInfo>& ports, QString* error)
{
    if (const auto named = fromNamePath(given))
        return named;
    for (const PortInfo& port : ports) {
        if (port.name == given)
            return port;
    }
    for (const PortInfo& port : ports) {
        if (serialPortMatchesPath(SerialPort{port.name, port.path}, given))
            return port;
    }
    // A device path the list does not hold (a pseudo-terminal, a port that came just now).
    if (given.contains(QLatin1Char('/'))) {
        PortInfo port;
        port.name = QFileInfo(given).fileName();
        port.path = given;
        port.looksLikeDevice = portNameEnablesConnect(port.name);
        return port;
    }
    *error = QStringLiteral("No port '") + printable(given) + QStringLiteral("'. Ports: ") + names(ports) +
             QLatin1Char('.');
    return std::nullopt;
}

std::optional<PortInfo> choosePort(const std::vector<PortInfo>& ports, QString* error)
{
    // Never a port that does not look like the device's, even a lone one: a bench PC's ttyS0 would
    // get the start command and a firmware's first line.
    std::vector<PortInfo> candidates;
    for (const PortInfo& port : ports) {
        if (port.looksLikeDevice)
            candidates.push_back(port);
    }
    if (candidates.size() == 1)
        return candidates.front();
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

OpenCheck tryOpen(const PortInfo& info, const std::function<void()>& whileOpen)
{
    QtSerial serial;
    serial.setSerialPort(SerialPort{info.name, info.path});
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
