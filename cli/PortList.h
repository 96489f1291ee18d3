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
    QString usbPath;       // "1-2.3": the USB device's name in sysfs, bus 1, hub port 2, its port 3
    bool looksLikeDevice = false;
    QString label;         // a bench's name for the socket (a test's list); empty for the system's ports
};

// The environment variable that replaces the system's list of ports: NAME=PATH entries separated
// by commas. Pseudo-terminals (a simulated device, a test rig) are not in the system's list.
inline constexpr const char* kPortsVariable = "TOVREL_PORTS";
// The environment variable that names a file replacing the system's list of ports, read again at
// every look: one `NAME=PATH [serial=NUMBER] [usb=PATH] [label=NAME]` a line, so a test can plug and unplug
// ports while a run waits for them.
inline constexpr const char* kPortsFileVariable = "TOVREL_PORTS_FILE";
// The environment variable that replaces /sys, where `ports` reads each port's driver: a test's
// folder laid out the same way.
inline constexpr const char* kSysfsVariable = "TOVREL_SYSFS";

// /sys, or the folder TOVREL_SYSFS names.
QString sysfsRoot();

// The ports now. `problem`, when given, gets what is wrong with TOVREL_PORTS or TOVREL_PORTS_FILE
// (then no port is listed); a list that cannot be read is never taken for "no ports".
std::vector<PortInfo> listPorts(QString* problem = nullptr);

// What is wrong with TOVREL_PORTS or TOVREL_PORTS_FILE, naming the entry; empty when neither is
// set or every entry is well formed with a name of its own.
QString portsVariableProblem();

// Whether ports come from TOVREL_PORTS or TOVREL_PORTS_FILE rather than the system.
bool portsListedByTest();

// Two of the ports that are one device (or share a name), whatever their spelling: a device
// updated twice at once gets the lines of both. Says which two; empty when each is its own.
QString samePortTwice(const std::vector<PortInfo>& ports);

// A --port value: NAME=PATH, serial:NUMBER (the adapter's USB serial number), usb:PATH (its USB
// port path), a listed port's name or path, or any other device path. `absent`, when given, is set
// when no listed port matches (a port that may yet be plugged in), not when several do.
std::optional<PortInfo> resolvePort(const QString& given, const std::vector<PortInfo>& ports, QString* error,
                                    bool* absent = nullptr);

// A port as a message names it: "NAME (PATH)", with its USB serial number and path where known.
QString describePort(const PortInfo& port);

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
