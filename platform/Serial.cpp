#include "platform/Serial.h"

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
