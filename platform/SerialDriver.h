#pragma once

#include <QString>

#include <optional>

namespace tovrel {

// Where Linux shows its devices; a test gives a folder of its own laid out the same way.
inline constexpr const char* kSysfsRoot = "/sys";

// The kernel driver behind a serial port and, where the driver has one, the adapter's latency
// timer: how long the adapter holds received bytes before it passes them on.
struct SerialDriver {
    QString name;                        // "ftdi_sio", "cp210x", "ch341-uart", "cdc_acm"...; empty: unknown
    std::optional<int> latencyTimerMs;   // ftdi_sio's latency_timer, which reads 1 under low latency
    QString latencyTimerPath;            // the file it was read from, which root may write
};

// SYSFS/class/tty/NAME/device for the device node at `devicePath`, NAME being its own name once
// links are followed (/dev/serial/by-id/... is ttyUSB0); empty when the path names nothing.
QString ttyDeviceEntry(const QString& devicePath, const QString& sysfsRoot);

// Read from SYSFS/class/tty/NAME, NAME being the device node's own name once links are followed
// (/dev/serial/by-id/... is ttyUSB0). Empty where there is no such entry: another system, a
// pseudo-terminal, a path that is no device.
SerialDriver serialDriverOf(const QString& devicePath, const QString& sysfsRoot = QLatin1String(kSysfsRoot));

// The driver is a USB adapter's with a UART of its own (FTDI, Silicon Labs, WCH, Prolific): what is
// written leaves at the line's rate. Not so for a USB device that only plays a serial port
// (cdc_acm), a pseudo-terminal, an unknown driver, nor a built-in port, which a virtual machine
// may emulate at no rate at all.
bool carriesBytesAtTheLineRate(const SerialDriver& driver);

// The USB device behind a serial port, from SYSFS/class/tty/NAME: its place on the buses
// ("1-2.3") and its serial number. Empty where there is none (a pseudo-terminal, a built-in port).
struct UsbPlace {
    QString path;
    QString serialNumber;
};
UsbPlace usbPlaceOf(const QString& devicePath, const QString& sysfsRoot = QLatin1String(kSysfsRoot));

// Where the adapter holds answers back and the utility's low-latency request did not mend it while
// the port was open (heldMs: the timer read meanwhile; empty when it did not open): what that costs
// an update, and the fix. Both empty otherwise.
struct LatencyAdvice {
    QString cost;
    QString fix;
};
LatencyAdvice adviceOnLatency(const SerialDriver& driver, const std::optional<int>& heldMs);

// What a latency timer of that many ms costs an update, each answer waiting for the timer's tick:
// "each answer waits up to 16 ms for the adapter: 4,000 lines at 115200 baud take about 64 s
// instead of about 20 s".
QString latencyCost(int latencyMs);
// How to lower the latency timer by hand where the utility cannot: on Linux as root, through the
// file it was read from; elsewhere in the port's driver settings (Windows' Device Manager).
QString latencyFix(const SerialDriver& driver);

} // namespace tovrel
