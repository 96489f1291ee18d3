#pragma once

#include "platform/Serial.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace tovrel::rig {

struct RigOptions {
    // In the order given; each is what the port list shows (Name) and what gets opened (Path).
    std::vector<SerialPort> ports;
    bool interactive = false;
};

// Nullopt with *error set when the command line is not understood.
std::optional<RigOptions> parseRigOptions(const QStringList& arguments, QString* error);

} // namespace tovrel::rig
