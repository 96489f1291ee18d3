#pragma once

#include "cli/Reporter.h"
#include "update/UpdateOutcome.h"

#include <QString>

namespace tovrel::cli {

// The command line's words for how an update ended, each sentence written once: every place that
// says it calls its function. `line` is the line in flight (from 1; 0 before the first is
// written) of `lines`.

// How an update ended, for a person (the reason a failed event and the human lines give; empty for
// a completed update, which the counts say), for its exit code, and for the counts its done or
// failed event carries.
QString outcomeText(const UpdateOutcome& outcome);
int outcomeExitCode(const UpdateOutcome& outcome);
Counts outcomeCounts(const UpdateOutcome& outcome);

// "at line N of M", or "before the first line"
QString whereText(int line, int lines);

QString stoppedBySignalText(int signalNumber, int line, int lines);
// Lost while no update ran (`duringUpdate` false), the port alone is said.
QString disconnectedText(const QString& port, bool duringUpdate, int line, int lines);
// No line taken for `seconds`: a device that says nothing, or one that refuses the line `refused` times.
QString silentDeviceText(qint64 seconds, int line, int lines);
QString refusingDeviceText(int line, int refused, qint64 seconds);
// The port's open failed with the serial service's `code`: its meaning and, where there is one, the fix.
QString openFailedText(const QString& port, const QString& path, int code);

// What a run with workers says for one that gave no outcome of its own.
QString workerKilledText(int signalNumber);
QString workerWithoutOutcomeText();
QString workerSilentText(qint64 silentMs);

} // namespace tovrel::cli
