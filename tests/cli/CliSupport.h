#pragma once

// What the command-line tests share besides running the program: firmware files, the simulator
// as the judge of what reached the device, and a look at the program's processes.
#include "Devsim.h"
#include "PtyPair.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

namespace tovrel::cli_test {

// A firmware file of `lines` HEX records and the end mark, in a folder of its own, with a copy
// that stays as it is for the simulator's --expect.
struct Firmware {
    explicit Firmware(int lines = 10, const QString& name = QStringLiteral("firmware.HEX"));

    QTemporaryDir dir;
    QString path;
    QString expectedPath;
    std::vector<QByteArray> lines;
    QByteArray bytes;
};

// A simulator that checks the lines it accepts against the firmware's (--expect), with `options`.
QStringList expecting(const Firmware& firmware, const QStringList& options = {});

// The port argument NAME=LINK for a simulator.
QString portFor(const QString& name, const e2e::Devsim& device);

// Stops the simulator and reads its record: one start command, then every line of the file
// once, in order, each answered as `behaviour` says (no resend, no repeat, nothing unexpected).
::testing::AssertionResult everyLineOnceInOrder(e2e::Devsim& device, int lines,
                                                const QString& behaviour = QStringLiteral("ack"));

// Everything the terminal shows until it has been quiet for `quietMs`: a terminal hands on what
// was written in pieces, some of them only after the writer has ended.
QByteArray readUntilQuiet(e2e::PtyPair& terminal, int quietMs = 300);

// The live child processes of `pid`, from /proc (the workers of a run with several ports).
std::vector<qint64> childrenOf(qint64 pid);
// Its command line, arguments joined by spaces.
QByteArray commandLineOf(qint64 pid);
// Its state letter in /proc/PID/stat ('T' stopped, 'Z' a zombie); 0 once it is gone.
char stateOf(qint64 pid);
// Waits until `pid` is gone (or a zombie nobody reaps yet); false when it is still there.
bool waitGone(qint64 pid, int timeoutMs);

} // namespace tovrel::cli_test
