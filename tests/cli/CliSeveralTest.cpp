// Several ports at once, each in its own worker, and stopping a run by a signal mid-update.
#include "CliRun.h"
#include "Devsim.h"
#include "E2eSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

#include <csignal>
#include <memory>

namespace tovrel::cli_test {
namespace {

using e2e::Devsim;

// `lines` counts the data records alone. The end mark is added after them, so 8 gives a file of
// nine lines while the summary still says 8/8 and the devices accept eight records.
QString writeFirmware(const QTemporaryDir& dir, int lines)
{
    const QString path = dir.filePath(QStringLiteral("firmware.HEX"));
    std::vector<QByteArray> all = e2e::hexRecords(lines);
    all.push_back(e2e::kEndMark);
    e2e::writeFile(path, e2e::joinLines(all, "\r\n"));
    return path;
}

// Three devices, the middle one silent: the other two complete all the same, and the run says so.
TEST(SeveralPorts, OneFailing_OthersCompleteAndTheSummaryTellsWhich)
{
    QTemporaryDir dir;
    const QString file = writeFirmware(dir, 8);
    Devsim first;
    Devsim silent({QStringLiteral("--default"), QStringLiteral("silent")});
    Devsim third({QStringLiteral("--default"), QStringLiteral("split:20")});
    const QString logs = dir.filePath(QStringLiteral("logs"));
    // The three second timeout limits how long the silent port holds up the run, and it comes back
    // in that port's failure text below.
    CliRun run({QStringLiteral("update"), file, QStringLiteral("--port"), QStringLiteral("ttyUSB0=") + first.link(),
                QStringLiteral("--port"), QStringLiteral("ttyUSB1=") + silent.link(), QStringLiteral("--port"),
                QStringLiteral("ttyUSB2=") + third.link(), QStringLiteral("--timeout"), QStringLiteral("3"),
                QStringLiteral("--log"), logs});
    // The run as a whole ends with 8, while the silent port's own row says exit 6: the code for a
    // partly failed run is separate from the code of the port that failed.
    EXPECT_EQ(run.waitExit(), 8) << run.said();

    const QByteArray whole = e2e::withCr(e2e::hexRecords(8));
    EXPECT_EQ(first.accepted(), whole);
    EXPECT_EQ(third.accepted(), whole);
    EXPECT_TRUE(silent.accepted().isEmpty());
    const QList<QByteArray> summary = run.out().split('\n');
    // A header and three port rows are indexed below, so fewer than four pieces must end the test
    // here. The rows are expected in the order of the --port arguments, whichever port finishes
    // first.
    ASSERT_GE(summary.size(), 4) << run.said();
    EXPECT_TRUE(summary[0].startsWith("PORT ")) << run.said();
    EXPECT_TRUE(summary[1].startsWith("ttyUSB0 ") && summary[1].contains(" 8/8 ") && summary[1].endsWith("complete"))
        << run.said();
    EXPECT_TRUE(summary[2].startsWith("ttyUSB1 ") && summary[2].contains(" 0/8 ") &&
                summary[2].contains("failed (exit 6): no answer from the device for 3 s"))
        << run.said();
    EXPECT_TRUE(summary[3].startsWith("ttyUSB2 ") && summary[3].endsWith("complete")) << run.said();
    // Each port logs to its own file, named after the port, in the folder given with --log.
    for (const char* name : {"ttyUSB0.log", "ttyUSB1.log", "ttyUSB2.log"}) {
        QFile log(QDir(logs).filePath(QLatin1String(name)));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << name;
        // The silent port's log must have this entry too: its first line was written, and what
        // failed was the wait for an answer.
        EXPECT_TRUE(log.readAll().contains(" write line 1 first ")) << name;
    }
}

// One way of stopping a run. The code is 128 plus the signal's number, as a shell reports it:
// SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
struct StopCase {
    const char* name;
    int signalNumber;
    int ports;
    int code;
    // The start of the expected reason; the line number that follows it depends on timing and is
    // checked separately.
    const char* says;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopBySignal : public ::testing::TestWithParam<StopCase> {};

// Stopped mid-update: the exit code of the signal, the line it stopped at, and not one byte more.
TEST_P(StopBySignal, ExitsWithItsCodeAndWritesNothingMore)
{
    const StopCase& c = GetParam();
    QTemporaryDir dir;
    // With 200 records and a delay on the answers the update is still under way when the signal is
    // sent.
    const QString file = writeFirmware(dir, 200);
    std::vector<std::unique_ptr<Devsim>> devices;
    QStringList arguments{QStringLiteral("update"), file, QStringLiteral("--json")};
    for (int i = 0; i < c.ports; ++i) {
        devices.push_back(std::make_unique<Devsim>(QStringList{QStringLiteral("--default"), QStringLiteral("delay:20")}));
        arguments << QStringLiteral("--port") << QStringLiteral("ttyUSB%1=").arg(i) + devices.back()->link();
    }
    CliRun run(arguments);
    // Every port well into its update.
    for (int i = 0; i < c.ports; ++i) {
        // Each pass uses up one more matching event, since waitForEvent does not return the same
        // line twice.
        run.waitForEvent([](const QJsonObject& e) {
            return e.value(QStringLiteral("event")).toString() == QLatin1String("progress") &&
                   e.value(QStringLiteral("line")).toInt() >= 5;
        }, 30000);
    }
    run.signal(c.signalNumber);
    // waitExit gives -1 if the signal itself kills the program, so this passes only when the
    // program handles the signal and then exits with the code.
    EXPECT_EQ(run.waitExit(10000), c.code) << run.said();

    const QByteArray whole = e2e::withCr(e2e::hexRecords(200));
    for (const auto& device : devices) {
        // Counted after the program has ended, then again after the pause; a higher second count
        // would mean that something was still writing to the port.
        const size_t received = device->receivedLines().size();
        QThread::msleep(1500);   // longer than a resend's second: a port left open would write again
        EXPECT_EQ(device->receivedLines().size(), received);
        // Fewer than 200 lines shows that the run was really cut short and had not simply
        // finished.
        EXPECT_LT(received, 200u);
        // What was accepted must be an unbroken beginning of the file, with nothing skipped,
        // repeated or altered by the stop.
        EXPECT_TRUE(whole.startsWith(device->accepted()));
    }
    int failures = 0;
    // The wait for the exit has already read the remaining output, so the final events are among
    // these lines.
    for (const auto& [at, line] : run.lines()) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QStringLiteral("event")).toString() != QLatin1String("failed"))
            continue;
        ++failures;
        EXPECT_EQ(event.value(QStringLiteral("code")).toInt(), c.code);
        EXPECT_TRUE(event.value(QStringLiteral("reason")).toString().startsWith(QLatin1String(c.says))) << run.said();
        EXPECT_GE(event.value(QStringLiteral("line")).toInt(), 5);
    }
    // One "failed" event for each port: a missing one means a port ended without a word, an extra
    // one that a port reported twice.
    EXPECT_EQ(failures, c.ports) << run.said();
}

// The case with two ports checks that one signal to the program stops both updates and that the
// exit code is the same as for one port.
INSTANTIATE_TEST_SUITE_P(
    Signals, StopBySignal,
    ::testing::Values(StopCase{"Interrupt", SIGINT, 1, 130, "stopped by SIGINT at line "},
                      StopCase{"Terminate", SIGTERM, 1, 143, "stopped by SIGTERM at line "},
                      StopCase{"InterruptSeveral", SIGINT, 2, 130, "stopped by SIGINT at line "}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tovrel::cli_test
