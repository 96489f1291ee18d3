#pragma once

#include "link/PortCatalogue.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tovrel::cli {

// Two of the ports that are one device (or share a name), whatever their spelling: a device
// updated twice at once gets the lines of both. Says which two; empty when each is its own.
QString samePortTwice(const std::vector<SerialPort>& ports);

// A --port value: NAME=PATH, serial:NUMBER (the adapter's USB serial number), usb:PATH (its USB
// port path), a listed port's name or path, or any other device path. `absent`, when given, is set
// when no listed port matches (a port that may yet be plugged in), not when several do.
std::optional<SerialPort> resolvePort(const QString& given, const std::vector<SerialPort>& ports, QString* error,
                                      bool* absent = nullptr);

// A port as a message names it: "NAME (PATH)", with its USB serial number and path where known.
QString describePort(const SerialPort& port);

// Without --port: the only port that looks like the device.
std::optional<SerialPort> choosePort(const std::vector<SerialPort>& ports, QString* error);

// Whether the port opens now, as the window would open it; the port is closed again at once,
// after `whileOpen` has run.
struct OpenCheck {
    bool opens = false;
    int code = 0;     // the serial service's error code
    QString reason;
    QString fix;      // empty where there is no fix to suggest
};
OpenCheck tryOpen(const SerialPort& port, const std::function<void()>& whileOpen = {});


} // namespace tovrel::cli
