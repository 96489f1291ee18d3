#include "link/PortNames.h"

namespace tovrel {

bool portNameEnablesConnect(const QString& name)
{
    // Case matters: "Bluetooth-Incoming-Port" is no COM port. Linux names its USB serial
    // adapters ttyUSB<n> and ttyACM<n>.
    return name.contains(QStringLiteral("COM")) || name.contains(QStringLiteral("usbserial")) ||
           name.startsWith(QStringLiteral("ttyUSB")) || name.startsWith(QStringLiteral("ttyACM"));
}

QString portPathFor(const QString& name)
{
    if (name.contains(QStringLiteral("COM")))
        return name;
    return QStringLiteral("/dev/cu.") + name;
}

} // namespace tovrel
