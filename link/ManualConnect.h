#pragma once

#include <QString>

namespace tovrel {

// Whether a row of the port menu looks like the device's port and so enables Connect.
bool portNameEnablesConnect(const QString& name);
// The device path under which Connect looks a row's port up.
QString portPathFor(const QString& name);

} // namespace tovrel
