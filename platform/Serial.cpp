#include "platform/Serial.h"

#include <QString>

namespace tovrel {

std::vector<SerialPort> SerialSystem::SerialPorts()
{
    std::vector<SerialPort> ports;
    // The count is read before every pass: ports may come and go while we list them.
    while (SerialPortCount() - 1 >= static_cast<int>(ports.size())) {
        const std::optional<SerialPort> port = SerialPortAt(static_cast<int>(ports.size()));
        if (!port)
            break;   // gone since the count was read: the list ends here
        ports.push_back(*port);
    }
    return ports;
}

bool serialPortMatchesPath(const SerialPort& port, const QString& path)
{
    // Without this an empty path would match a port whose own Path is empty.
    if (path.isEmpty())
        return false;
    if (path == port.Path)
        return true;
    if (path == QStringLiteral("/dev/cu.") + port.Name)
        return true;
    return port.Name.contains(QStringLiteral("COM")) && path == port.Name;
}

std::optional<SerialPort> findSerialPortByPath(const std::vector<SerialPort>& ports, const QString& path)
{
    for (const SerialPort& port : ports) {
        if (serialPortMatchesPath(port, path))
            return port;
    }
    return std::nullopt;
}

QString openFailureReason(int code)
{
    switch (code) {
    case kSerialNoPortAssigned:
        return QStringLiteral("no port chosen");
    case kSerialNoSuchDevice:
        return QStringLiteral("no such device");
    case kSerialPermissionDenied:
        return QStringLiteral("permission denied");
    case kSerialDeviceBusy:
        return QStringLiteral("busy: held by another program");
    case kSerialUnsupportedSettings:
        return QStringLiteral("the port does not take the line settings");
    case kSerialNotASerialPort:
        return QStringLiteral("not a serial port");
    default:
        return QStringLiteral("the port could not be opened");
    }
}

QString openFailureFix(int code)
{
    switch (code) {
    case kSerialNoPortAssigned:
    case kSerialNotASerialPort:
        return QStringLiteral("choose the device's serial port");
    case kSerialNoSuchDevice:
        return QStringLiteral("plug the device in");
    case kSerialPermissionDenied:
        return QStringLiteral("add yourself to the dialout group (sudo usermod -aG dialout $USER) and log in again");
    case kSerialDeviceBusy:
        return QStringLiteral("close the other program that has the port open");
    // Unsupported settings and a general open failure land here; openFailureMeaning then leaves
    // out the advice to press Connect.
    default:
        return QString();
    }
}

QString openFailureMeaning(int code)
{
    QString fix = openFailureFix(code);
    if (fix.isEmpty())
        return openFailureReason(code) + QLatin1Char('.');
    // Indexing is valid only because an empty fix has returned above. Code 2 gives "no such
    // device. Plug the device in, then press Connect."
    fix[0] = fix[0].toUpper();
    return openFailureReason(code) + QStringLiteral(". ") + fix + QStringLiteral(", then press Connect.");
}

} // namespace tovrel
