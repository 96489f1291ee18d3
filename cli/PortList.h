#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tovrel::cli {

// A serial port as `ports` shows it. The USB fields are empty where the system does not know them.
struct PortInfo {
    QString name;
    QString path;
    QString description;
    QString manufacturer;
    QString vidPid;        // "0403:6001"
    QString serialNumber;
    bool looksLikeDevice = false;
};

// The environment variable that replaces the system's list of ports: NAME=PATH entries separated
// by commas. Pseudo-terminals (a simulated device, a test rig) are not in the system's list.
inline constexpr const char* kPortsVariable = "TOVREL_PORTS";
// The environment variable that replaces /sys, where `ports` reads each port's driver: a test's
// folder laid out the same way.
inline constexpr const char* kSysfsVariable = "TOVREL_SYSFS";

std::vector<PortInfo> listPorts();

// What is wrong with TOVREL_PORTS, naming the entry; empty when it is unset or every entry is
// NAME=PATH with a name of its own. A list that cannot be read is never taken for "no ports".
QString portsVariableProblem();

// Two of the ports that are one device (or share a name), whatever their spelling: a device
// updated twice at once gets the lines of both. Says which two; empty when each is its own.
QString samePortTwice(const std::vector<PortInfo>& ports);

// A --port value: NAME=PATH, a listed port's name or path, or any other device path.
std::optional<PortInfo> resolvePort(const QString& given, const std::vector<PortInfo>& ports, QString* error);

// Without --port: the only port that looks like the device.
std::optional<PortInfo> choosePort(const std::vector<PortInfo>& ports, QString* error);

// Whether the port opens now, as the window would open it; the port is closed again at once,
// after `whileOpen` has run.
struct OpenCheck {
    bool opens = false;
    int code = 0;     // the serial service's error code
    QString reason;
    QString fix;      // empty where there is no fix to suggest
};
OpenCheck tryOpen(const PortInfo& port, const std::function<void()>& whileOpen = {});


} // namespace tovrel::cli
