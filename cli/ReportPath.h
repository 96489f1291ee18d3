#pragma once

#include "cli/RunLog.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tovrel::cli {

// Why a run's report may not go to `report`, in the words of a usage error; nothing when it may.
// A report replaces a regular file whole (or makes a new one), so the path is judged by what it
// names, links followed: anything there that is not a regular file (a device such as /dev/null,
// a FIFO, a socket, a folder) is refused, and so are the run's inputs and its logs (`logs`: each
// log file the run writes, there already or still to be made), whatever their spelling.
std::optional<QString> reportPathProblem(const QString& report, const RunInputs& inputs, const QStringList& logs);

// The log files an update of `ports` writes for --log `log`: none without one, `log` itself for
// one port, NAME.log in it for a folder or several ports (those not known yet name none).
QStringList logFilesOf(const QString& log, const std::vector<SerialPort>& ports);

} // namespace tovrel::cli
