// Each outcome sentence as each face says it, from the one function that words the engine's
// outcome value (and the pieces it is made of): the words here are written out by hand, as a user
// reads them.
#include "cli/ExitCode.h"
#include "cli/OutcomeText.h"
#include "platform/Serial.h"
#include "ui/OutcomeWords.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

namespace tovrel {
namespace {

UpdateOutcome at(UpdateOutcome::Kind kind, int line, int lines)
{
    // Fields not assigned below keep what a default-constructed outcome holds, so a row that
    // depends on another field has to set it through one of the builders that follow.
    UpdateOutcome o;
    o.kind = kind;
    // Port and path are fixed because the expected sentences spell them out; changing either
    // breaks those literals. The path shows up only in the command line's open failure, in
    // brackets after the port name.
    o.port = QStringLiteral("ttyUSB0");
    o.path = QStringLiteral("/dev/ttyUSB0");
    o.line = line;
    o.lines = lines;
    return o;
}

// The signal decides the wording and the exit code: SIGINT and SIGTERM are named in the sentence,
// while 0 means no signal was involved and the window then says nothing.
UpdateOutcome stopped(int signal, int line, int lines)
{
    UpdateOutcome o = at(UpdateOutcome::Kind::Stopped, line, lines);
    o.signal = signal;
    return o;
}

// Serves both the Silent and the Refusing kind; silent rows pass 0 refusals. The time is in
// milliseconds but is said in whole seconds, to the nearest: 10500 reads as 11 s and 9800 as 10 s.
UpdateOutcome stalled(UpdateOutcome::Kind kind, std::int64_t ms, int refusals, int line, int lines)
{
    UpdateOutcome o = at(kind, line, lines);
    o.msWithoutProgress = ms;
    o.refusals = refusals;
    return o;
}

// The rows use more answers than copies, 4 to 3, the surplus that makes it uncertain which line an
// answer belonged to.
UpdateOutcome slipped(int answers, int copies, int line, int lines)
{
    UpdateOutcome o = at(UpdateOutcome::Kind::Slipped, line, lines);
    o.answers = answers;
    o.copies = copies;
    return o;
}

UpdateOutcome openFailed(int code)
{
    UpdateOutcome o = at(UpdateOutcome::Kind::OpenFailed, 0, 9);
    o.openError = code;
    return o;
}

struct Wording {
    // Becomes the last part of the test's name, so it must be unique within one instantiation and
    // hold only letters, digits or underscores. The same name may appear under both CommandLine
    // and Window, since their prefixes differ.
    const char* name;
    // A callable and not a ready string, so the wording function runs inside the test body and not
    // while the table is being built.
    std::function<QString()> said;
    // Only the pointer is kept, so it must point to a string literal or other text that outlives
    // the tests. An empty string expects that nothing is said.
    const char* expected;
};

// One fixture serves both faces; the two instantiations below differ only in which functions their
// rows call.
class OutcomeWording : public ::testing::TestWithParam<Wording> {};

TEST_P(OutcomeWording, SaysTheSentenceAsTheUserReadsIt)
{
    // The comparison is exact, so a changed space or full stop in a sentence fails its row.
    EXPECT_EQ(GetParam().said().toStdString(), std::string(GetParam().expected));
}

// Rows that do not go through outcomeText check the separate pieces. The false given to
// disconnectedText means no update was running, so the 0 and 9 after it leave no trace in the
// sentence. The silent worker's time keeps one decimal, 13000 giving 13.0 s, unlike the whole
// seconds of a stalled device.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, OutcomeWording,
    ::testing::Values(
        Wording{"StoppedMidUpdate", [] { return cli::outcomeText(stopped(SIGINT, 7, 40)); },
                "stopped by SIGINT at line 7 of 40; the device needs the update again"},
        Wording{"StoppedBeforeTheFirstLine", [] { return cli::outcomeText(stopped(SIGTERM, 0, 40)); },
                "stopped by SIGTERM before the first line; the device needs the update again"},
        Wording{"DisconnectedMidUpdate",
                [] { return cli::outcomeText(at(UpdateOutcome::Kind::Disconnected, 3, 9)); },
                "the device was disconnected from port ttyUSB0 at line 3 of 9; it needs the update again"},
        Wording{"DisconnectedBeforeTheFirstLine",
                [] { return cli::outcomeText(at(UpdateOutcome::Kind::Disconnected, 0, 9)); },
                "the device was disconnected from port ttyUSB0 before the first line; it needs the update again"},
        Wording{"DisconnectedOutsideAnUpdate",
                [] { return cli::disconnectedText(QStringLiteral("ttyUSB0"), false, 0, 9); },
                "the device was disconnected from port ttyUSB0"},
        Wording{"SilentDevice", [] { return cli::outcomeText(stalled(UpdateOutcome::Kind::Silent, 10000, 0, 5, 12)); },
                "no answer from the device for 10 s at line 5 of 12; check its power, cable and update mode"},
        Wording{"SilentDeviceToTheNearestSecond",
                [] { return cli::outcomeText(stalled(UpdateOutcome::Kind::Silent, 10500, 0, 5, 12)); },
                "no answer from the device for 11 s at line 5 of 12; check its power, cable and update mode"},
        Wording{"RefusingDevice",
                [] { return cli::outcomeText(stalled(UpdateOutcome::Kind::Refusing, 9800, 4, 5, 12)); },
                "the device refused line 5 4 times in 10 s; is the file meant for it?"},
        Wording{"Slipped", [] { return cli::outcomeText(slipped(4, 3, 3, 3)); },
                "the device gave 4 answers to 3 copies written (a stray XON, or a line answered twice) at line 3 "
                "of 3, so an answer may have been taken for the wrong line; the device needs the update again"},
        Wording{"OpenFailedWithAFix", [] { return cli::outcomeText(openFailed(kSerialDeviceBusy)); },
                "could not open port ttyUSB0 (/dev/ttyUSB0): busy: held by another program; close the other program "
                "that has the port open"},
        Wording{"OpenFailedWithoutAFix", [] { return cli::outcomeText(openFailed(kSerialUnsupportedSettings)); },
                "could not open port ttyUSB0 (/dev/ttyUSB0): the port does not take the line settings"},
        // A completed update is said by its counts, not by a reason.
        Wording{"Completed", [] { return cli::outcomeText(at(UpdateOutcome::Kind::Completed, 9, 9)); }, ""},
        Wording{"WorkerKilled", [] { return cli::workerKilledText(9); },
                "the worker for this port was killed by signal 9"},
        Wording{"WorkerWithoutOutcome", [] { return cli::workerWithoutOutcomeText(); },
                "the worker for this port ended without an outcome"},
        Wording{"WorkerSilent", [] { return cli::workerSilentText(13000); },
                "the worker for this port reported nothing for 13.0 s (stopped or hung) and was ended"}),
    [](const ::testing::TestParamInfo<Wording>& info) { return std::string(info.param.name); });

// The same outcomes in the window's words, which differ in substance too: a stall is said as still
// being tried, a slip leaves out the line number, an open failure leaves out the path, and
// completion has a sentence where the command line has none.
INSTANTIATE_TEST_SUITE_P(
    Window, OutcomeWording,
    ::testing::Values(
        Wording{"StoppedMidUpdate", [] { return windowOutcomeText(stopped(SIGTERM, 7, 40)); },
                "stopped by SIGTERM at line 7 of 40; the device needs the update again"},
        Wording{"StoppedBeforeTheFirstLine", [] { return windowOutcomeText(stopped(SIGINT, 0, 40)); },
                "stopped by SIGINT before the first line; the device needs the update again"},
        // Closed by the person, who needs no telling.
        Wording{"StoppedByThePerson", [] { return windowOutcomeText(stopped(0, 7, 40)); }, ""},
        Wording{"DisconnectedMidUpdate",
                [] { return windowOutcomeText(at(UpdateOutcome::Kind::Disconnected, 3, 9)); },
                "Tovrel disconnected from port ttyUSB0 at line 3 of 9. The device needs the update again: connect "
                "and press Update."},
        Wording{"DisconnectedBeforeTheFirstLine",
                [] { return windowOutcomeText(at(UpdateOutcome::Kind::Disconnected, 0, 9)); },
                "Tovrel disconnected from port ttyUSB0 before the first line. The device needs the update again: "
                "connect and press Update."},
        Wording{"DisconnectedOutsideAnUpdate",
                [] { return windowDisconnectedText(QStringLiteral("ttyUSB0"), false, 0, 9); },
                "Tovrel disconnected from port ttyUSB0. Connect again when it is back."},
        Wording{"SilentDevice",
                [] { return windowOutcomeText(stalled(UpdateOutcome::Kind::Silent, 10000, 0, 5, 12)); },
                "No answer from the device on ttyUSB0 for 10 s, still trying. Check its power, cable and update "
                "mode."},
        Wording{"RefusingDevice",
                [] { return windowOutcomeText(stalled(UpdateOutcome::Kind::Refusing, 10000, 4, 5, 12)); },
                "The device on ttyUSB0 refused line 5 4 times in 10 s, still trying. Is the file meant for it?"},
        Wording{"Slipped", [] { return windowOutcomeText(slipped(4, 3, 3, 3)); },
                "Update not complete: the device on ttyUSB0 gave 4 answers to 3 lines sent, so an answer may have "
                "been taken for the wrong line. The device needs the update again: press Update."},
        Wording{"Completed", [] { return windowOutcomeText(at(UpdateOutcome::Kind::Completed, 9, 9)); },
                "Tovrel update complete!"},
        Wording{"OpenFailedWithAFix", [] { return windowOutcomeText(openFailed(kSerialDeviceBusy)); },
                "Could not open port ttyUSB0: busy: held by another program. Close the other program that has the "
                "port open, then press Connect."},
        Wording{"OpenFailedWithoutAFix", [] { return windowOutcomeText(openFailed(kSerialUnsupportedSettings)); },
                "Could not open port ttyUSB0: the port does not take the line settings."}),
    [](const ::testing::TestParamInfo<Wording>& info) { return std::string(info.param.name); });

// The command line's exit code and event counts for each outcome: the codes are the table --help
// prints.
struct Ending {
    const char* name;
    // Held by value and built along with the table, as the builders only fill in fields.
    UpdateOutcome outcome;
    // For a stop this is 128 plus the signal number: SIGINT is 2 and gives 130, SIGTERM is 15 and
    // gives 143.
    int code;
};

// Separate from the wording fixture because a parameterized fixture takes a single parameter type.
class OutcomeExit : public ::testing::TestWithParam<Ending> {};

TEST_P(OutcomeExit, EndsWithItsCodeAndItsOwnCounts)
{
    // A copy, since GetParam returns a const reference and the counts are set next.
    UpdateOutcome o = GetParam().outcome;
    // Two different values, so that accepted and resent swapped in outcomeCounts would fail. They
    // are set before the exit code is asked for, so the Completed row also shows that 2 accepted
    // of 9 lines still ends with 0.
    o.accepted = 2;
    o.resent = 5;
    EXPECT_EQ(cli::outcomeExitCode(o), GetParam().code);
    const cli::Counts counts = cli::outcomeCounts(o);
    EXPECT_EQ(counts.line, o.line);
    EXPECT_EQ(counts.lines, o.lines);
    EXPECT_EQ(counts.accepted, 2);
    EXPECT_EQ(counts.resent, 5);
}

// Silent and Refusing share code 6, so a script can tell a stalled device from other endings but
// not which of the two it was. The three stops differ only in their signal, and each has its own
// code.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, OutcomeExit,
    ::testing::Values(Ending{"Completed", at(UpdateOutcome::Kind::Completed, 9, 9), 0},
                      Ending{"Slipped", slipped(4, 3, 3, 9), 10},
                      Ending{"Disconnected", at(UpdateOutcome::Kind::Disconnected, 3, 9), 7},
                      Ending{"StoppedBySigint", stopped(SIGINT, 3, 9), 130},
                      Ending{"StoppedBySigterm", stopped(SIGTERM, 3, 9), 143},
                      Ending{"StoppedBySighup", stopped(1, 3, 9), 129},
                      Ending{"Silent", stalled(UpdateOutcome::Kind::Silent, 10000, 0, 3, 9), 6},
                      Ending{"Refusing", stalled(UpdateOutcome::Kind::Refusing, 10000, 4, 3, 9), 6},
                      Ending{"OpenFailed", openFailed(kSerialDeviceBusy), 5}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tovrel
