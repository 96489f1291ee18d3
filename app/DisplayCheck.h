#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace tovrel {

// Where the window would go: told before the application object exists, because Qt aborts
// (exit 134) on a display it cannot open. Returns what is missing, in one sentence, or empty
// when the window can be shown (or when only Qt itself can tell).
// `arguments` are the program's (Qt's -platform and -display are read from them); `variable`
// reads the environment.
QString displayProblem(const QStringList& arguments, const std::function<QString(const char*)>& variable);

// The same for this process: its arguments and environment.
QString displayProblem(int argc, char** argv);

} // namespace tovrel
