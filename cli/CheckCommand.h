#pragma once

#include "cli/Options.h"

#include <QString>

namespace tovrel {
class UpdateFile;
}

namespace tovrel::cli {

// Loads and judges the update file at `source` (the bytes of its name, see toArgument), shown as
// `shown`: empty when it may be sent, else why it is refused, in the words every refusal uses.
QString refusalOf(UpdateFile& file, const QString& shown, const QString& source);

// `tovrel-utility check FILE...`: each file judged as update judges it, with no port and no list
// of ports, so a bench can vet a file before any device is plugged in. Returns the exit code.
int checkFilesCommand(const Options& options);

} // namespace tovrel::cli
