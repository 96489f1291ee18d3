#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Lets GoogleTest print QString values and lists of them as text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace tovrel::test {

struct ToolRun {
    bool finished = false;   // started and ended by itself within the time allowed
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

constexpr int kToolTimeoutMs = 120000;

// Runs a program to its end with the given environment, keeping its two output streams apart;
// after timeoutMs it is killed and the run counts as unfinished.
ToolRun runTool(const QString& program, const QStringList& arguments,
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                int timeoutMs = kToolTimeoutMs);

// The environment of a session without any display: no X11, no Wayland, no Qt platform chosen.
QProcessEnvironment withoutDisplay();

// What a failed run said, for a test's failure message.
std::string describe(const QString& program, const QStringList& arguments, const ToolRun& run);

// Starts `program` with no arguments but Qt's own (the offscreen platform) and says whether the same
// process became `window` (its /proc/PID/exe), still named tovrel-utility with its arguments kept
// (argv[0] too); then ends it.
::testing::AssertionResult handsOverToWindow(const QString& program, const QString& window);

} // namespace tovrel::test
