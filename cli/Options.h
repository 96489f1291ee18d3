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
    // As given, every byte kept (see fromArgument).
    QString file;
    // As given: a name that `ports` lists, a device path, or NAME=PATH.
    QStringList ports;
    int timeoutSeconds = kDefaultTimeoutSeconds;
    QString log;
    // Where the run's report goes (one JSON document), written whole when the run ends.
    QString report;
    bool json = false;
    bool help = false;
    // A worker of several ports (see Fleet): it reads the run's private copy of the file, not
    // `file` (then only the name it shows), and refuses a copy whose SHA-256 is not this one.
    QString workerCopy;
    QString workerSha256;
};

// Whether the command line names a subcommand of ours (update, ports) as its first argument.
bool isSubcommand(int argc, char** argv);

// Parses `tovrel-utility update|ports ...`; on an error, `error` says what was wrong.
std::optional<Options> parseOptions(const QStringList& arguments, QString* error);

// Whether the arguments ask for --json, read without judging the rest: a usage error is then
// also told as a JSON event.
bool asksForJson(const QStringList& arguments);

// The subcommands' usage, for --help and after a usage error.
QString subcommandUsage();

} // namespace tovrel::cli
