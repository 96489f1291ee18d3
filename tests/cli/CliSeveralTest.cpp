// Several ports at once, each in its own worker, and stopping a run by a signal mid-update.
#include "CliRun.h"
#include "Devsim.h"
#include "E2eSupport.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <csignal>
#include <iterator>
#include <memory>

namespace tovrel::cli_test {
namespace {

using e2e::Devsim;

// The end mark follows the `lines` records in the file but is not counted among them: 8 here shows
// as 8/8 in the summary, and the expected bytes below are built from the records alone.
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
    // The name before the equals sign is what the summary rows and the log files go by. The
    // timeout of 3 is the 3 s in the silent port's reason.
    CliRun run({QStringLiteral("update"), file, QStringLiteral("--port"), QStringLiteral("ttyUSB0=") + first.link(),
                QStringLiteral("--port"), QStringLiteral("ttyUSB1=") + silent.link(), QStringLiteral("--port"),
                QStringLiteral("ttyUSB2=") + third.link(), QStringLiteral("--timeout"), QStringLiteral("3"),
                QStringLiteral("--log"), logs});
    // The run's own code is 8 here, while the failed port's row below gives that port's code, 6.
    EXPECT_EQ(run.waitExit(), 8) << run.said();

    const QByteArray whole = e2e::withCr(e2e::hexRecords(8));
    EXPECT_EQ(first.accepted(), whole);
    EXPECT_EQ(third.accepted(), whole);
    EXPECT_TRUE(silent.accepted().isEmpty());
    const QList<QByteArray> summary = run.out().split('\n');
    ASSERT_GE(summary.size(), 4) << run.said();
    EXPECT_TRUE(summary[0].startsWith("PORT ")) << run.said();
    EXPECT_TRUE(summary[1].startsWith("ttyUSB0 ") && summary[1].contains(" 8/8 ") && summary[1].endsWith("complete"))
        << run.said();
    EXPECT_TRUE(summary[2].startsWith("ttyUSB1 ") && summary[2].contains(" 0/8 ") &&
                summary[2].contains("failed (exit 6): no answer from the device for 3 s"))
        << run.said();
    EXPECT_TRUE(summary[3].startsWith("ttyUSB2 ") && summary[3].endsWith("complete")) << run.said();
    for (const char* name : {"ttyUSB0.log", "ttyUSB1.log", "ttyUSB2.log"}) {
        QFile log(QDir(logs).filePath(QLatin1String(name)));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << name;
        EXPECT_TRUE(log.readAll().contains(" write line 1 first ")) << name;
    }
}

// `code` is expected both as the exit code and in each failed event. `says` is only the start of
// the reason, as the line number after it differs from run to run.
struct StopCase {
    const char* name;
    int signalNumber;
    int ports;
    int code;
    const char* says;
};

// gtest finds this by the argument's type and prints the case's name on a failure instead of the
// struct's bytes.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopBySignal : public ::testing::TestWithParam<StopCase> {};

// Stopped mid-update: the exit code of the signal, the line it stopped at, and not one byte more.
TEST_P(StopBySignal, ExitsWithItsCodeAndWritesNothingMore)
{
    const StopCase& c = GetParam();
    QTemporaryDir dir;
    // Long enough for the signal to land mid-update; the test fails if a device has received all
    // 200 lines by then.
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
        run.waitForEvent([](const QJsonObject& e) {
            return e.value(QStringLiteral("event")).toString() == QLatin1String("progress") &&
                   e.value(QStringLiteral("line")).toInt() >= 5;
        }, 30000);
    }
    run.signal(c.signalNumber);
    // waitExit() gives -1 for a program the signal itself killed, so this also shows that it
    // caught the signal and exited by itself.
    EXPECT_EQ(run.waitExit(10000), c.code) << run.said();

    const QByteArray whole = e2e::withCr(e2e::hexRecords(200));
    for (const auto& device : devices) {
        // Counted once the program is gone, then again after the pause: an unchanged count means
        // that nothing more arrived.
        const size_t received = device->receivedLines().size();
        QThread::msleep(1500);   // longer than a resend's second: a port left open would write again
        EXPECT_EQ(device->receivedLines().size(), received);
        EXPECT_LT(received, 200u);
        EXPECT_TRUE(whole.startsWith(device->accepted()));
    }
    // Counted because the loop alone would pass with no failed event at all; with two ports there
    // must be two.
    int failures = 0;
    for (const auto& [at, line] : run.lines()) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QStringLiteral("event")).toString() != QLatin1String("failed"))
            continue;
        ++failures;
        EXPECT_EQ(event.value(QStringLiteral("code")).toInt(), c.code);
        EXPECT_TRUE(event.value(QStringLiteral("reason")).toString().startsWith(QLatin1String(c.says))) << run.said();
        EXPECT_GE(event.value(QStringLiteral("line")).toInt(), 5);
    }
    EXPECT_EQ(failures, c.ports) << run.said();
}

// The codes are 128 plus the signal's number: 130 for SIGINT (2), 143 for SIGTERM (15). Two ports
// stopped at once still end the run with 130.
INSTANTIATE_TEST_SUITE_P(
    Signals, StopBySignal,
    ::testing::Values(StopCase{"Interrupt", SIGINT, 1, 130, "stopped by SIGINT at line "},
                      StopCase{"Terminate", SIGTERM, 1, 143, "stopped by SIGTERM at line "},
                      StopCase{"InterruptSeveral", SIGINT, 2, 130, "stopped by SIGINT at line "}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// Until the device has received `count` update lines.
bool waitForLines(const Devsim& device, size_t count)
{
    // Asks the device rather than the program's output, so it serves the runs with and without
    // --json alike.
    const QDeadlineTimer deadline(30000);
    while (device.receivedLines().size() < count) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// A file that is missing or not JSON gives an empty object, so the code checks, which default to
// -1, fail on it instead of reading a 0.
QJsonObject readJson(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// A double Ctrl-C (SIGINT twice, a few ms apart) stops four ports as one does: the summary and
// the report come every time and the run ends with 130. Repeated with the second signal a little
// later each time, so that it lands anywhere in the run's end: while the workers stop, after
// they have, as the summary and the report are written.
TEST(DoubleInterrupt, FourPorts_TheSummaryAndTheReportEveryTime)
{
    QTemporaryDir dir;
    const QString file = writeFirmware(dir, 200);
    constexpr int kPorts = 4;
    // Each run begins with the start command again: the devices serve every trial.
    std::vector<std::unique_ptr<Devsim>> devices;
    for (int i = 0; i < kPorts; ++i)
        devices.push_back(std::make_unique<Devsim>(QStringList{QStringLiteral("--default"), QStringLiteral("delay:20")}));
    // Each of the gaps 3, 4 and 5 comes twice in a row, so with --json on the odd trials it is
    // tried in both output forms; 6 and 15 go without --json, 8 and 30 with it.
    const int gapsMs[] = {3, 3, 4, 4, 5, 5, 6, 8, 15, 30};
    for (int trial = 0; trial < static_cast<int>(std::size(gapsMs)); ++trial) {
        const bool json = trial % 2 == 1;
        SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(gapsMs[trial]) + " ms apart" +
                     (json ? ", --json" : ""));
        // A file of its own for each trial, so an earlier trial's report cannot pass for this
        // one's.
        const QString report = dir.filePath(QStringLiteral("report%1.json").arg(trial));
        QStringList arguments{QStringLiteral("update"), file, QStringLiteral("--report"), report};
        if (json)
            arguments << QStringLiteral("--json");
        // The devices' counts go on from trial to trial, so progress is measured from here: a
        // device at 12 lines must reach 15 before the first signal is sent.
        std::vector<size_t> before;
        for (int i = 0; i < kPorts; ++i) {
            arguments << QStringLiteral("--port") << QStringLiteral("ttyUSB%1=").arg(i) + devices[i]->link();
            before.push_back(devices[i]->receivedLines().size());
        }
        CliRun run(arguments);
        for (int i = 0; i < kPorts; ++i)
            ASSERT_TRUE(waitForLines(*devices[i], before[i] + 3)) << run.said();
        run.signal(SIGINT);
        QThread::usleep(static_cast<unsigned long>(gapsMs[trial]) * 1000);
        run.signal(SIGINT);
        ASSERT_EQ(run.waitExit(20000), 130) << run.said();

        if (json) {
            // back() on an empty vector is undefined, so an output without a line ends the test
            // here.
            ASSERT_FALSE(run.lines().empty()) << run.said();
            const QJsonObject summary = QJsonDocument::fromJson(run.lines().back().second).object();
            EXPECT_EQ(summary.value(QStringLiteral("event")).toString(), QStringLiteral("summary")) << run.said();
            EXPECT_EQ(summary.value(QStringLiteral("code")).toInt(), 130) << run.said();
            EXPECT_EQ(summary.value(QStringLiteral("ports")).toArray().size(), kPorts) << run.said();
        } else {
            // Without trimmed() the last newline would add an empty sixth row; five are expected,
            // the heading and four ports.
            const QList<QByteArray> rows = run.out().trimmed().split('\n');
            ASSERT_EQ(rows.size(), kPorts + 1) << run.said();
            EXPECT_TRUE(rows[0].startsWith("PORT ")) << run.said();
            for (int i = 0; i < kPorts; ++i)
                EXPECT_TRUE(rows[i + 1].startsWith(QStringLiteral("ttyUSB%1 ").arg(i).toUtf8()) &&
                            rows[i + 1].contains("failed (exit 130): stopped by SIGINT at line "))
                    << run.said();
        }
        const QJsonObject written = readJson(report);
        EXPECT_EQ(written.value(QStringLiteral("code")).toInt(-1), 130) << run.said();
        const QJsonArray ports = written.value(QStringLiteral("ports")).toArray();
        ASSERT_EQ(ports.size(), kPorts) << run.said();
        for (const QJsonValue& port : ports) {
            EXPECT_EQ(port.toObject().value(QStringLiteral("code")).toInt(-1), 130) << run.said();
            // Each device had received three more lines in this trial before the first signal, so
            // at least one must count as accepted.
            EXPECT_GE(port.toObject().value(QStringLiteral("accepted")).toInt(-1), 1) << run.said();
        }
    }
}

} // namespace
} // namespace tovrel::cli_test
