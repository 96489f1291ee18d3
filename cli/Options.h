#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tovrel::cli {

constexpr int kDefaultTimeoutSeconds = 30;

// A bench's name for one of its USB sockets (--label usb:PATH=NAME).
struct SocketLabel {
    QString usbPath;
    QString name;
};

// What the command line was asked to do; read before any application object exists, so bad usage
// is answered the same with or without a display.
struct Options {
    enum class Command { Update, Ports, Check, Station };
    Command command = Command::Update;
    // As given, every byte kept (see fromArgument).
    QString file;
    // `check`'s files, as given.
    QStringList files;
    // As given: a name that `ports` lists, a device path, or NAME=PATH.
    QStringList ports;
    int timeoutSeconds = kDefaultTimeoutSeconds;
    // --wait: a port not there yet is waited for, --timeout seconds (0: for ever).
    bool wait = false;
    // How long a port is waited for; 0 for ever.
    int waitSeconds = kDefaultTimeoutSeconds;
    QString log;
    // Where the run's report goes (one JSON document), written whole when the run ends.
    QString report;
    bool json = false;
    // Only the outcome (one port) or the summary (several) on standard output; standard error
    // only for errors.
    bool quiet = false;
    bool help = false;
    // `ports --names-only`, for shell completion: the names --port takes, one a line, and no port
    // opened (an open may reset a device).
    bool namesOnly = false;
    // A worker of several ports (see Fleet): it reads the run's private copy of the file, not
    // `file` (then only the name it shows), and refuses a copy whose SHA-256 is not this one.
    QString workerCopy;
    QString workerSha256;
    // The port's USB serial number as the run found it, for the worker's log (it is given the port
    // as NAME=PATH and never reads the system's list).
    QString workerSerial;
    // Its USB path, for the same.
    QString workerUsb;
    // station: a device is updated each time it appears, not once per run.
    bool again = false;
    // station: names of sockets, shown with whatever is plugged into them.
    std::vector<SocketLabel> labels;
};

// usb:PATH=NAME; nothing when it is not that.
std::optional<SocketLabel> parseLabel(const QString& given);

// Whether the command line names a subcommand of ours (update, ports, check, station) as its first
// argument.
bool isSubcommand(int argc, char** argv);

// Parses `tovrel-utility update|ports|check|station ...`; on an error, `error` says what was wrong.
std::optional<Options> parseOptions(const QStringList& arguments, QString* error);

// Whether the arguments ask for --json, read without judging the rest: a usage error is then
// also told as a JSON event.
bool asksForJson(const QStringList& arguments);

// What a usage error says: one line, what is wrong and where the help is (the subcommand's, when
// `arguments` name one), never the whole help, which would push the error off a small terminal.
QString usageErrorLine(const QString& error, const QStringList& arguments);

} // namespace tovrel::cli
