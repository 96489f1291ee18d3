#pragma once

namespace tovrel::cli {

// Runs `tovrel-utility update ...` or `tovrel-utility ports ...` (see isSubcommand in Options.h)
// from the raw arguments, before any application object exists. Returns the exit code.
int runSubcommand(int argc, char** argv);

} // namespace tovrel::cli
