#pragma once

namespace tovrel::cli {

// Runs `tovrel-utility update ...`, `ports ...` or `check ...` (see isSubcommand in Options.h)
// from the raw arguments, before any application object exists. Returns the exit code.
int runSubcommand(int argc, char** argv);

} // namespace tovrel::cli
