#pragma once

#include "update/UpdateOutcome.h"

#include <QString>

#include <cstdint>

namespace tovrel {

// The window's words for how an update ended or stands, each sentence written once: every place
// in the window that says it calls its function. `line` is the line in flight (from 1; 0 before
// the first is written) of `lines`.

// What lblInfo says of `outcome`: a device silent or refusing is still being tried (the window
// never gives up by itself), and a stop by the person says nothing.
QString windowOutcomeText(const UpdateOutcome& outcome);

QString windowStoppedBySignalText(int signalNumber, int line, int lines);
// `duringUpdate` false: lost between updates, to be connected again when it is back.
QString windowDisconnectedText(const QString& port, bool duringUpdate, int line, int lines);
// A device that has taken no line for `seconds`: silent, or refusing the line `refused` times.
QString windowSilentDeviceText(const QString& port, std::int64_t seconds);
QString windowRefusingDeviceText(const QString& port, int line, int refused, std::int64_t seconds);
// The port's open failed with the serial service's `code`.
QString windowOpenFailedText(const QString& port, int code);

} // namespace tovrel
