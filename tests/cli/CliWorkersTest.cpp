// Several ports, each in a worker process: every worker sends the bytes that were checked, no
// worker outlives its run or holds it up, and each port's record and row stay its own.
#include "CliRun.h"
#include "CliSupport.h"
#include "Devsim.h"
#include "E2eSupport.h"
#include "PortsFile.h"
#include "Tool.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <memory>

namespace tovrel::cli_test {
namespace {

using e2e::Devsim;

constexpr int kLongLines = 200;
const QString kSlowAnswer = QStringLiteral("delay:20");

// Two devices that take about 20 ms a line: some four seconds of updating each.
struct TwoSlowDevices {
    explicit TwoSlowDevices(const Firmware& firmware)
        : first(expecting(firmware, {QStringLiteral("--default"), kSlowAnswer})),
          second(expecting(firmware, {QStringLiteral("--default"), kSlowAnswer}))
    {
    }
    QStringList ports() const
    {
        return {QStringLiteral("--port"), portFor(QStringLiteral("ttyUSB0"), first), QStringLiteral("--port"),
                portFor(QStringLiteral("ttyUSB1"), second)};
    }
    // Both devices well into the file.
    void waitUnderWay(const Firmware& firmware) const
    {
        const qsizetype fiveLines = e2e::withCr(e2e::firstOf(firmware.lines, 5)).size();
        ASSERT_GE(first.waitForAccepted(fiveLines, 30000).size(), fiveLines);
        ASSERT_GE(second.waitForAccepted(fiveLines, 30000).size(), fiveLines);
    }
    Devsim first;
    Devsim second;
};

// The worker of `run` for the port named `name`.
qint64 workerFor(const CliRun& run, const QByteArray& name)
{
    for (const qint64 child : childrenOf(run.pid())) {
        if (commandLineOf(child).contains(" " + name + "="))
            return child;
    }
    ADD_FAILURE() << "no worker for " << name.toStdString();
    return -1;
}

std::vector<QJsonObject> events(const CliRun& run, const QString& kind)
{
    std::vector<QJsonObject> found;
    for (const auto& [at, line] : run.lines()) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QStringLiteral("event")).toString() == kind)
            found.push_back(event);
    }
    return found;
}

// The file changed on disk between its check and the workers' start (a test stops the program
// just there): every device still gets the bytes that were checked, whose digest the run gives.
TEST(WorkerBytes, FileRewrittenBeforeTheWorkersStart_EveryDeviceGetsTheCheckedBytes)
{
    Firmware firmware(121);
    Devsim first(expecting(firmware));
    Devsim second(expecting(firmware));
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("TOVREL_TEST_STOP_BEFORE_WORKERS"), QStringLiteral("1"));
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--json"), QStringLiteral("--port"),
                portFor(QStringLiteral("ttyUSB0"), first), QStringLiteral("--port"),
                portFor(QStringLiteral("ttyUSB1"), second)},
               CliRun::Setup{{}, environment, {}, {}});
    QElapsedTimer waited;
    waited.start();
    while (stateOf(run.pid()) != 'T' && waited.elapsed() < 20000)
        QThread::msleep(5);
    ASSERT_EQ(stateOf(run.pid()), 'T') << "the program did not stop before its workers";
    // The first 21 records and the end mark: a file that loads just as well.
    std::vector<QByteArray> shorter = e2e::firstOf(firmware.lines, 21);
    shorter.push_back(e2e::kEndMark);
    e2e::writeFile(firmware.path, e2e::joinLines(shorter, "\r\n"));
    ::kill(static_cast<pid_t>(run.pid()), SIGCONT);

    EXPECT_EQ(run.waitExit(), 0) << run.said();
    EXPECT_TRUE(everyLineOnceInOrder(first, 121));
    EXPECT_TRUE(everyLineOnceInOrder(second, 121));
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(firmware.bytes, QCryptographicHash::Sha256).toHex());
    const std::vector<QJsonObject> started = events(run, QStringLiteral("started"));
    ASSERT_EQ(started.size(), 2u) << run.said();
    for (const QJsonObject& event : started)
        EXPECT_EQ(event.value(QStringLiteral("sha256")).toString(), digest) << run.said();
}

// The run killed outright (kill -9): its workers stop as on SIGTERM, and nothing more reaches
// a device.
TEST(ParentKilled, WorkersStopAndWriteNothingMore)
{
    Firmware firmware(kLongLines);
    TwoSlowDevices devices(firmware);
    CliRun run(QStringList{QStringLiteral("update"), firmware.path, QStringLiteral("--json")} + devices.ports());
    devices.waitUnderWay(firmware);
    const std::vector<qint64> workers = childrenOf(run.pid());
    ASSERT_EQ(workers.size(), 2u);
    run.signal(SIGKILL);

    // Within moments each worker has closed its port and ended (a sanitizer's exit takes longest).
    for (const qint64 worker : workers)
        EXPECT_TRUE(waitGone(worker, 3000)) << "worker " << worker << " outlived the run";
    const size_t firstReceived = devices.first.receivedLines().size();
    const size_t secondReceived = devices.second.receivedLines().size();
    QThread::msleep(1500);   // longer than a resend's second: a port left open would write again
    EXPECT_EQ(devices.first.receivedLines().size(), firstReceived);
    EXPECT_EQ(devices.second.receivedLines().size(), secondReceived);
    EXPECT_LT(firstReceived, static_cast<size_t>(kLongLines));
    EXPECT_LT(secondReceived, static_cast<size_t>(kLongLines));
    for (const qint64 worker : workers)
        ::kill(static_cast<pid_t>(worker), SIGKILL);
}

class StoppedWorker : public ::testing::TestWithParam<bool> {};

// A worker stopped (SIGSTOP) says nothing more: after --timeout and a margin the run ends it,
// reports its port as timed out, and ends with a summary; the other port completes.
TEST_P(StoppedWorker, IsEndedAndReported)
{
    const bool json = GetParam();
    Firmware firmware(kLongLines);
    TwoSlowDevices devices(firmware);
    // Well past the start delay, which the time-out counts.
    QStringList arguments{QStringLiteral("update"), firmware.path, QStringLiteral("--timeout"), QStringLiteral("4")};
    if (json)
        arguments << QStringLiteral("--json");
    CliRun run(arguments + devices.ports());
    devices.waitUnderWay(firmware);
    const qint64 worker = workerFor(run, "ttyUSB1");
    ASSERT_GT(worker, 0);
    ::kill(static_cast<pid_t>(worker), SIGSTOP);

    EXPECT_EQ(run.waitExit(30000), 8) << run.said();
    EXPECT_TRUE(waitGone(worker, 1000)) << "the stopped worker outlived the run";
    if (json) {
        const std::vector<QJsonObject> failed = events(run, QStringLiteral("failed"));
        ASSERT_EQ(failed.size(), 1u) << run.said();
        EXPECT_EQ(failed[0].value(QStringLiteral("port")).toString(), QStringLiteral("ttyUSB1"));
        EXPECT_EQ(failed[0].value(QStringLiteral("code")).toInt(), 6);
        EXPECT_TRUE(failed[0].value(QStringLiteral("reason")).toString().contains(QLatin1String("reported nothing for")))
            << run.said();
        ASSERT_EQ(events(run, QStringLiteral("done")).size(), 1u) << run.said();
    } else {
        const QList<QByteArray> summary = run.out().split('\n');
        ASSERT_GE(summary.size(), 3) << run.said();
        EXPECT_TRUE(summary[1].startsWith("ttyUSB0 ") && summary[1].endsWith(" complete")) << run.said();
        EXPECT_TRUE(summary[2].startsWith("ttyUSB1 ") && summary[2].contains("failed (exit 6): ")) << run.said();
    }
    EXPECT_TRUE(everyLineOnceInOrder(devices.first, kLongLines, kSlowAnswer));
    ::kill(static_cast<pid_t>(worker), SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Output, StoppedWorker, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Json") : std::string("Summary");
                         });

// Whether `signalNumber` waits, undelivered, for the stopped process `pid` (/proc's ShdPnd).
bool signalPending(qint64 pid, int signalNumber)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("ShdPnd:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signalNumber - 1)) & 1;
    }
    return false;
}

// A station's worker stopped (SIGSTOP) when Ctrl-C comes: the first waits undelivered, and a
// second wakes the worker to stop as it says, so the station tallies then rather than after the
// worker's silence (here more than an hour).
TEST(StationWorkerStopped, SecondSigintWakesItAndTheStationTallies)
{
    Firmware firmware(kLongLines);
    Devsim device(expecting(firmware, {QStringLiteral("--default"), kSlowAnswer}));
    PortsFile ports({QStringLiteral("ttyUSB0=%1 serial=ST5").arg(device.link())});
    CliRun run({QStringLiteral("station"), firmware.path, QStringLiteral("--timeout"), QStringLiteral("4000")},
               CliRun::Setup{std::nullopt, ports.environment(), QString(), QString()});
    const qsizetype fiveLines = e2e::withCr(e2e::firstOf(firmware.lines, 5)).size();
    ASSERT_GE(device.waitForAccepted(fiveLines, 30000).size(), fiveLines) << run.said();
    const qint64 worker = workerFor(run, "ttyUSB0");
    ASSERT_GT(worker, 0);
    ::kill(static_cast<pid_t>(worker), SIGSTOP);

    run.signal(SIGINT);
    // The station has passed the first on: it waits in the stopped worker.
    const QDeadlineTimer deadline(30000);
    while (!signalPending(worker, SIGINT) && !deadline.hasExpired())
        QThread::msleep(20);
    ASSERT_TRUE(signalPending(worker, SIGINT)) << run.said();
    run.signal(SIGINT);

    EXPECT_EQ(run.waitExit(60000), 130) << run.said();
    EXPECT_TRUE(run.out().contains("ST5 (ttyUSB0): failed (exit 130): stopped by SIGINT at line ")) << run.said();
    EXPECT_TRUE(run.out().contains("\ntally: 1 devices, 0 completed, 1 failed, 0 passed over (1 updates)\n"))
        << run.said();
    ::kill(static_cast<pid_t>(worker), SIGKILL);
}

// The run itself held (SIGSTOP, a stalled machine) for longer than --timeout and the margin,
// while its workers complete: what they said waits in their pipes, and none is taken for silent.
TEST(HeldRun, LongerThanTheTimeout_ItsWorkersAreNotTakenForSilent)
{
    Firmware firmware(30);
    Devsim first(expecting(firmware));
    Devsim second(expecting(firmware));
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--timeout"), QStringLiteral("3"),
                QStringLiteral("--port"), portFor(QStringLiteral("ttyUSB0"), first), QStringLiteral("--port"),
                portFor(QStringLiteral("ttyUSB1"), second)});
    const qsizetype oneLine = e2e::withCr(e2e::firstOf(firmware.lines, 1)).size();
    ASSERT_GE(first.waitForAccepted(oneLine, 30000).size(), oneLine);
    ASSERT_GE(second.waitForAccepted(oneLine, 30000).size(), oneLine);
    run.signal(SIGSTOP);
    QThread::msleep(7000);   // the 3 s time-out and the 3 s margin, and more
    run.signal(SIGCONT);

    EXPECT_EQ(run.waitExit(), 0) << run.said();
    EXPECT_TRUE(everyLineOnceInOrder(first, 30));
    EXPECT_TRUE(everyLineOnceInOrder(second, 30));
}

// A worker killed mid-update: its row gives the time it ran, not 0.0 s.
TEST(KilledWorker, RowSaysHowLongItRan)
{
    Firmware firmware(kLongLines);
    TwoSlowDevices devices(firmware);
    CliRun run(QStringList{QStringLiteral("update"), firmware.path} + devices.ports());
    devices.waitUnderWay(firmware);
    const qint64 worker = workerFor(run, "ttyUSB1");
    ASSERT_GT(worker, 0);
    ::kill(static_cast<pid_t>(worker), SIGKILL);
    qint64 endedAt = 0;
    EXPECT_EQ(run.waitExit(CliRun::kExitTimeoutMs, &endedAt), 8) << run.said();

    const QList<QByteArray> summary = run.out().split('\n');
    ASSERT_GE(summary.size(), 3) << run.said();
    ASSERT_TRUE(summary[2].startsWith("ttyUSB1 ")) << run.said();
    const QRegularExpression time(QStringLiteral(" (\\d+\\.\\d) s  failed \\(exit 1\\): "));
    const QRegularExpressionMatch match = time.match(QString::fromUtf8(summary[2]));
    ASSERT_TRUE(match.hasMatch()) << run.said();
    // Past the start delay and five lines, and no longer than the whole run.
    EXPECT_GE(match.captured(1).toDouble(), 2.0) << run.said();
    EXPECT_LE(match.captured(1).toDouble(), endedAt / 1000.0 + 0.1) << run.said();
}

// Port names that differ only in what a file name cannot hold keep logs of their own.
TEST(LogNames, NeverCollide)
{
    Firmware firmware;
    const QString names[] = {QStringLiteral("ä"), QStringLiteral("ö"), QStringLiteral("usb/1"), QStringLiteral("usb_1")};
    // Every byte outside A-Z a-z 0-9 . _ - as %HH (of its UTF-8), written out by hand.
    const QString files[] = {QStringLiteral("%C3%A4.log"), QStringLiteral("%C3%B6.log"), QStringLiteral("usb%2F1.log"),
                             QStringLiteral("usb_1.log")};
    std::vector<std::unique_ptr<Devsim>> made;
    QStringList arguments{QStringLiteral("update"), firmware.path};
    for (const QString& name : names) {
        made.push_back(std::make_unique<Devsim>());
        arguments << QStringLiteral("--port") << portFor(name, *made.back());
    }
    const QString logs = firmware.dir.filePath(QStringLiteral("logs"));
    CliRun run(arguments + QStringList{QStringLiteral("--log"), logs});
    EXPECT_EQ(run.waitExit(), 0) << run.said();

    QStringList present = QDir(logs).entryList(QDir::Files);
    present.sort();
    QStringList wanted(std::begin(files), std::end(files));
    wanted.sort();
    EXPECT_EQ(present, wanted);
    for (size_t i = 0; i < std::size(names); ++i) {
        QFile log(QDir(logs).filePath(files[i]));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << files[i].toStdString();
        const QByteArray header = log.readLine();
        EXPECT_TRUE(header.contains(" port " + names[i].toUtf8() + " (" + QFile::encodeName(made[i]->link()) + ")"))
            << header.toStdString();
    }
}

struct OpenFilesCase {
    const char* name;
    // What the shell sets before the run: both limits, or the soft one only.
    const char* limit;
    int code;
};

void PrintTo(const OpenFilesCase& c, std::ostream* os) { *os << c.name; }

class TooFewOpenFiles : public ::testing::TestWithParam<OpenFilesCase> {};

// More ports than the open-file limit holds workers for: judged before any worker starts, said
// once in the program's words with the limit and the fix, never with the system's own lines
// about pipes; a soft limit below a hard one that holds them is raised and every worker runs.
TEST_P(TooFewOpenFiles, SaidOnceWithTheLimitAndTheFix_OrRaised)
{
    const OpenFilesCase& c = GetParam();
    Firmware firmware;
    constexpr int kPorts = 30;
    // Nothing at these paths: each worker that starts ends at once, unable to open its port.
    QStringList arguments{QStringLiteral("update"), firmware.path};
    for (int i = 0; i < kPorts; ++i)
        arguments << QStringLiteral("--port")
                  << QStringLiteral("ttyUSB%1=%2/none%1").arg(i).arg(firmware.dir.path());
    CliRun run(arguments, CliRun::Setup{{}, {}, {}, QStringLiteral("%1 && exec \"$0\" \"$@\"").arg(QLatin1String(c.limit))});
    EXPECT_EQ(run.waitExit(), c.code) << run.said();
    EXPECT_FALSE(run.err().contains("QProcess")) << run.said();
    EXPECT_FALSE(run.err().contains("Cannot create pipe")) << run.said();
    EXPECT_FALSE(run.err().contains("could not be started")) << run.said();
    if (c.code == 1) {
        EXPECT_EQ(run.err().count('\n'), 1) << run.said();
        EXPECT_TRUE(run.err().contains("all: failed (exit 1): 30 ports need about ")) << run.said();
        EXPECT_TRUE(run.err().contains(" open files at once, and this process may have 40 (ulimit -n; hard limit 40); "
                                       "raise it (ulimit -n 1024, or LimitNOFILE=1024 for a service) or update "
                                       "fewer ports at once"))
            << run.said();
        return;
    }
    const QList<QByteArray> rows = run.out().trimmed().split('\n');
    ASSERT_EQ(rows.size(), kPorts + 1) << run.said();
    for (int i = 1; i <= kPorts; ++i)
        EXPECT_TRUE(rows[i].contains("failed (exit 5): could not open port ")) << run.said();
}

INSTANTIATE_TEST_SUITE_P(
    Limits, TooFewOpenFiles,
    ::testing::Values(OpenFilesCase{"HardLimit", "ulimit -n 40", 1},
                      OpenFilesCase{"SoftLimitOnly", "ulimit -S -n 40", 8}),
    [](const ::testing::TestParamInfo<OpenFilesCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tovrel::cli_test
