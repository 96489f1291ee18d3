#pragma once

namespace tovrel::cli {

// The command line's exit codes: an interface scripts rely on, so a number never changes meaning.
// --help, docs/command-line.md and the manual page list the same table.
enum ExitCode : int {
    kCompleted = 0,
    kInternalError = 1,
    kUsageError = 2,
    kFileRefused = 3,
    kPortNotChosen = 4,
    kPortNotOpened = 5,
    kTimedOut = 6,
    kPortLost = 7,
    kNotAllPortsCompleted = 8,
    kLogNotWritten = 9,
    kAnswersOutnumberCopies = 10,
    kStoppedByHangup = 128 + 1,
    kStoppedByInterrupt = 128 + 2,
    kStoppedByTerminate = 128 + 15,
};

// The table as --help prints it, one code a line (a long one goes on below it), within 80 columns.
inline const char* exitCodeTable()
{
    return "Exit codes:\n"
           "  0    the update completed (on every port)\n"
           "  1    internal error: a worker or the log could not be started, or a worker\n"
           "       was killed\n"
           "  2    bad usage\n"
           "  3    the update file was refused (the reason is said)\n"
           "  4    no port given and none, or several, look like the device; or the port\n"
           "       is not known\n"
           "  5    the port did not open (the reason and the fix are said)\n"
           "  6    time-out: no line was accepted for --timeout seconds\n"
           "  7    the port was lost (device unplugged) during the update\n"
           "  8    several ports: not every port completed (see the summary)\n"
           "  9    the update completed (on every port), but a log or the report could\n"
           "       not be written\n"
           "  10   more answers than lines written: one may have been taken for the wrong\n"
           "       line; do it again\n"
           "  129  stopped by SIGHUP, 130 by SIGINT, 143 by SIGTERM\n";
}

} // namespace tovrel::cli
