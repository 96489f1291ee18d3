#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tovrel::cli {

constexpr int kDefaultTimeoutSeconds = 30;

// What the command line was asked to do; read before any application object exists, so bad usage
// is answered the same with or without a display.
struct Options {
    enum class Command { Update, Ports };
    Command command = Command::Update;
    QString file;
    // As given: a name that `ports` lists, a device path, or NAME=PATH.
    QStringList ports;
    int timeoutSeconds = kDefaultTimeoutSeconds;
    QString log;
    bool json = false;
    bool help = false;
};

// Whether the command line names a subcommand of ours (update, ports) as its first argument.
bool isSubcommand(int argc, char** argv);

// Parses `tovrel-utility update|ports ...`; on an error, `error` says what was wrong.
std::optional<Options> parseOptions(const QStringList& arguments, QString* error);

// The subcommands' usage, for --help and after a usage error.
QString subcommandUsage();

} // namespace tovrel::cli
