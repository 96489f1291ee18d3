#pragma once

// The command line reads its arguments with the engine's text rules, which the port catalogue
// also words its lists' problems with.
#include "platform/ArgumentText.h"

namespace tovrel::cli {
using tovrel::fromArgument;
using tovrel::printable;
using tovrel::toArgument;
} // namespace tovrel::cli
