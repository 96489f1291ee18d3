#pragma once

#include <QStringList>

#include <optional>

namespace tovrel {

// The program's own command line: -h/--help and -v/--version for the window, the subcommands of
// cli/ (update, ports, check). Anything else that Qt does not take for itself (-platform, -style, ...) is
// a usage error, found before the application object exists, so with or without a display.
class CommandLine {
public:
    static constexpr int kUsageError = 2;

    // Runs a subcommand (update, ports, check, station) or answers as answerEarly does. The exit
    // code, or nothing to start the window.
    static std::optional<int> run(int argc, char** argv);

    // Answers help and version requests and usage errors before the application object exists:
    // they must work without a display. Qt's own arguments are passed over. The exit code, or
    // nothing to go on.
    static std::optional<int> answerEarly(int argc, char** argv);

    // Answers what is left once Qt has taken its own arguments (QCoreApplication::arguments()).
    // The exit code, or nothing to start the window.
    static std::optional<int> answer(const QStringList& arguments);

    // The whole usage: the window's options, the subcommands and the exit codes. arguments[0]
    // names the program.
    static QString usage(const QStringList& arguments);

    // The arguments without those Qt takes for itself (with their values).
    static QStringList withoutQtArguments(const QStringList& arguments);
};

} // namespace tovrel
