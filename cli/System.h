#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstddef>

class QProcess;

// What the command line asks of the system beneath it, one file per system (System_posix.cpp,
// System_win.cpp): signals, workers, descriptors and the terminal.
namespace tovrel::cli::sys {

// A reader that goes away (`| head`) makes writes fail instead of ending the program.
void ignoreBrokenPipe();

// Holds this process until another continues it (a test's hold before the workers start).
void holdThisProcess();
// Before a worker starts: it never outlives this process.
void prepareWorker(QProcess& process);
// Asks worker `pid` to end as SIGINT or SIGTERM ends it; wakes a held one; ends it at once.
void signalWorker(qint64 pid, int number);
void continueWorker(qint64 pid);
void killWorker(qint64 pid);
// Makes room for `workers` more at once (each costs a few open files while it starts): the soft
// limit is raised where the hard one allows; empty then, else what is needed and the fix.
QString reserveOpenFiles(std::size_t workers);
// The signal that ended a worker QProcess saw crash, from the exit code it gives.
int crashSignal(int exitCode);

// Opens `name` to append to, never emptied, not inherited and never waiting on a reader (a pipe
// nobody reads fails); -1 with errno set when it cannot. makeBlocking then lets writes wait.
int openToAppend(const QByteArray& name);
bool makeBlocking(int fd);
// Whether `fd` is a regular file (not a device, a pipe or a folder).
bool isRegularFile(int fd);

// What a name reaches once links are followed, for a file that is to be replaced or appended to.
struct NamedFile {
    enum class Kind { Missing, Regular, Folder, CharacterDevice, BlockDevice, Fifo, Socket, Other };
    // Missing also for a link to what is not made yet: a file written there is made where it points.
    Kind kind = Kind::Missing;
    bool link = false;        // the name itself is a link
    QString unreachable;      // why the name cannot be followed (a loop, no permission), else empty
};
NamedFile namedFile(const QByteArray& name);
// The name of what `name` reaches, links followed (itself when it reaches nothing).
QByteArray canonicalName(const QByteArray& name);
// Where a file at `name` is, or will be made once it is written: links followed and the folders
// it is in as the system finds them, so that two spellings of one place compare equal before
// either exists.
QByteArray placeOf(const QByteArray& name);

bool isTerminal(int fd);
// Whether the terminal on `fd` takes escape codes: on Windows the console's virtual-terminal
// mode, switched on here when it has one.
bool takesEscapes(int fd);
// Its width in columns, or 0 when it says none.
int terminalColumns(int fd);
bool sameDestination(int first, int second);

// The columns one character takes: a wide one two, a combining or zero-width one none.
int characterColumns(char32_t code);

} // namespace tovrel::cli::sys
