#pragma once

#include "platform/Serial.h"
#include "platform/Timer.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovrel {

// The environment variable that replaces the system's list of ports: NAME=PATH entries separated
// by commas. Pseudo-terminals (a simulated device, a test rig) are not in the system's list.
inline constexpr const char* kPortsVariable = "TOVREL_PORTS";
// The environment variable that names a file replacing the system's list of ports, read again at
// every look: one `NAME=PATH [serial=NUMBER] [usb=PATH] [label=NAME]` a line, so a test can plug and
// unplug ports while a run waits for them.
inline constexpr const char* kPortsFileVariable = "TOVREL_PORTS_FILE";
// The environment variable that replaces /sys, where a port's driver and USB place are read: a
// test's folder laid out the same way.
inline constexpr const char* kSysfsVariable = "TOVREL_SYSFS";

// /sys, or the folder TOVREL_SYSFS names.
QString sysfsRoot();

// Whether a port looks like the device's adapter: the one rule behind taking a lone port, in the
// window at start and on the command line without --port.
bool looksLikeDevice(const SerialPort& port);
// The only port of `ports` that looks like the device; none when no port or several do. A bench
// PC's or a virtual machine's built-in port (ttyS0) is never taken, lone or not.
std::optional<SerialPort> lonePort(const std::vector<SerialPort>& ports);

// A port given as NAME=PATH; none when `given` is not of that form.
std::optional<SerialPort> portFromNamePath(const QString& given);
// Fills in what sysfs knows of the port (its driver, its USB place) where it is not known yet.
void addSysfsKnowledge(SerialPort& port, const QString& sysfs = sysfsRoot());

// Whether ports come from TOVREL_PORTS or TOVREL_PORTS_FILE rather than the system.
bool portsListedByTest();
// What is wrong with TOVREL_PORTS or TOVREL_PORTS_FILE, naming the entry; empty when neither is
// set or every entry is well formed with a name of its own.
QString portsVariableProblem();

// The ports a program sees: the system's list (Qt's, or the test rig's), or, where the program
// lets them, a test's list from TOVREL_PORTS or TOVREL_PORTS_FILE.
class PortCatalogue {
public:
    enum class Sources {
        // Only the system's list, as it names its ports (the window shows names alone).
        System,
        // A test's list where one is set, else the system's; the USB places from sysfs as well,
        // by which a bench names its devices.
        SystemOrTestList,
    };
    explicit PortCatalogue(SerialSystem& system, Sources sources = Sources::SystemOrTestList);

    // The ports now. `problem`, when given, gets what is wrong with a test's list (then no port is
    // listed): a list that cannot be read is never taken for "no ports".
    std::vector<SerialPort> list(QString* problem = nullptr) const;
    // Whether a test's list stands in for the system's.
    bool listedByTest() const;
    SerialSystem& system() const { return m_system; }

private:
    SerialSystem& m_system;
    Sources m_sources;
};

// The ports a command-line run sees now, from the system or a test's list.
std::vector<SerialPort> listPorts(QString* problem = nullptr);

// Says when the catalogue's ports may have changed (a device plugged in or out): the system
// telling where it can (udev's monitor), else the list read again every `pollMs`.
class PortWatcher {
public:
    PortWatcher(const PortCatalogue& catalogue, TimerFactory& timers, int pollMs);
    ~PortWatcher();
    PortWatcher(const PortWatcher&) = delete;
    PortWatcher& operator=(const PortWatcher&) = delete;

    enum class Poll {
        UnlessTold,
        // Also where the system tells: what is waited for may be no listed port (a
        // pseudo-terminal), of which the system says nothing.
        Always,
    };
    // Calls `changed` until stop(); a running watcher starts again with the new call.
    void start(std::function<void()> changed, Poll poll = Poll::UnlessTold);
    void stop();
    bool running() const { return m_running; }
    // Whether the system tells of its changes while this runs.
    bool told() const { return m_told; }

private:
    void tell();

    const PortCatalogue& m_catalogue;
    std::unique_ptr<Timer> m_poll;
    std::function<void()> m_changed;
    bool m_running = false;
    bool m_told = false;
};

} // namespace tovrel
