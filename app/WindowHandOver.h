#pragma once

namespace tovrel {

// The command line carries no window, so that its runs and workers map no GUI library: with no
// subcommand it becomes the window program, which is installed beside it (same process, the same
// arguments, argv[0] kept). Returns only when that fails, with the exit code, having said why.
int handOverToWindow(char** argv);

} // namespace tovrel
