#pragma once

#include <QStringList>

#include <optional>

namespace tovrel {

// The program's own command line: -h/--help and -v/--version. Anything else that Qt does not take
// for itself (-platform, -style, ...) is a usage error.
class CommandLine {
public:
    static constexpr int kUsageError = 2;

    // Answers a command line made only of help and version requests, before the application object
    // exists: those must work without a display. The exit code, or nothing to go on.
    static std::optional<int> answerEarly(int argc, char** argv);

    // Answers what is left once Qt has taken its own arguments (QCoreApplication::arguments()).
    // The exit code, or nothing to start the window.
    static std::optional<int> answer(const QStringList& arguments);
};

} // namespace tovrel
