#pragma once

#include "cli/Options.h"

namespace tovrel::cli {

// `tovrel-utility ports`: every port, whether it looks like the device and whether it opens now.
// Needs the application object; returns the exit code.
int listPortsCommand(const Options& options);

} // namespace tovrel::cli
