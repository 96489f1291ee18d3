#include "platform/Serial.h"

#include <QString>

#include <array>

namespace tovrel {

bool serialPortMatchesPath(const SerialPort& port, const QString& path)
{
    if (path.isEmpty())
        return false;
    if (path == port.Path)
        return true;
    if (path == QStringLiteral("/dev/cu.") + port.Name)
        return true;
    return port.Name.contains(QStringLiteral("COM")) && path == port.Name;
}

QString openFailureMeaning(int code)
{
    switch (code) {
    case kSerialNoPortAssigned:
        return QStringLiteral("no port is chosen. Pick the device's port, then press Connect.");
    case kSerialNoSuchDevice:
        return QStringLiteral("the port is not there. Plug the device in, then press Connect.");
    case kSerialPermissionDenied:
        return QStringLiteral("permission denied. Join the dialout group "
                              "(sudo usermod -aG dialout $USER), log in again, then press Connect.");
    case kSerialDeviceBusy:
        return QStringLiteral("another program holds the port. Close it, then press Connect.");
    case kSerialUnsupportedSettings:
        return QStringLiteral("the port does not take the device's line settings.");
    case kSerialNotASerialPort:
        return QStringLiteral("it is not a serial port. Pick the device's port, then press Connect.");
    default:
        return QStringLiteral("the port would not open. Check the device, then press Connect.");
    }
}

int baudRateForCode(int code)
{
    static constexpr std::array<int, 16> kRates = {300,   600,   1200,  1800,  2400,  3600,
                                                   4800,  7200,  9600,  14400, 19200, 28800,
                                                   38400, 57600, 115200, 230400};
    if (code < 0 || code >= static_cast<int>(kRates.size()))
        return 0;
    return kRates[static_cast<size_t>(code)];
}

int dataBitsForCode(int code)
{
    if (code < 0 || code > 3)
        return 0;
    return 5 + code;
}

} // namespace tovrel
