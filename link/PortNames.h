#pragma once

#include <QString>

namespace tovrel {

// Whether a port's name looks like the device's adapter (a menu row that enables Connect).
bool portNameEnablesConnect(const QString& name);
// The device path under which Connect looks a menu row's port up.
QString portPathFor(const QString& name);

} // namespace tovrel
