// `tovrel-utility update` on one port against the simulator: what reaches the device, how each
// kind of device ends the run, and what the run says (exit code, JSON events, log).
#include "CliRun.h"
#include "Devsim.h"
#include "E2eSupport.h"
#include "PtyPair.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <csignal>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tovrel::cli_test {
namespace {

using e2e::Devsim;

constexpr int kLines = 10;
constexpr int kStartDelayMs = 2000;
constexpr int kEventTimeoutMs = 30000;

// A firmware file of kLines records and the end mark, in a folder of its own.
struct Firmware {
    Firmware()
    {
        lines = e2e::hexRecords(kLines);
        std::vector<QByteArray> all = lines;
        all.push_back(e2e::kEndMark);
        path = dir.filePath(QStringLiteral("firmware.HEX"));
        e2e::writeFile(path, e2e::joinLines(all, "\r\n"));
    }
    QTemporaryDir dir;
    QString path;
    std::vector<QByteArray> lines;
};

QString portFor(const Devsim& device)
{
    return e2e::kDevicePortName + QLatin1Char('=') + device.link();
}

struct OutcomeCase {
    const char* name;
    QStringList devsim;
    QStringList extra;
    bool json;
    int code;
    // Failures: what the reason says, and the least and most ms from "started" to the exit.
    const char* reasonHas;
    qint64 leastMsAfterStart;
    qint64 mostMsAfterStart;
    bool resentBeforeTheEnd = false;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class UpdateOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(UpdateOutcome, EndsWithItsCodeAndSendsTheFileExactly)
{
    const OutcomeCase& c = GetParam();
    Firmware firmware;
    Devsim device(c.devsim);
    QStringList arguments{QStringLiteral("update"), firmware.path, QStringLiteral("--port"), portFor(device)};
    arguments << c.extra;
    if (c.json)
        arguments << QStringLiteral("--json");
    CliRun run(arguments);

    qint64 startedAt = 0;
    if (c.json)
        run.waitForEvent(QStringLiteral("started"), kEventTimeoutMs, &startedAt);
    // A silent device's line is resent after a second: the time-out has not struck before that.
    if (c.resentBeforeTheEnd)
        run.waitForEvent([](const QJsonObject& e) {
            return e.value(QStringLiteral("event")).toString() == QLatin1String("resend") &&
                   e.value(QStringLiteral("line")).toInt() == 1;
        }, kEventTimeoutMs);
    qint64 exitAt = 0;
    const int code = run.waitExit(CliRun::kExitTimeoutMs, &exitAt);
    EXPECT_EQ(code, c.code) << run.said();

    // Byte for byte what the file holds, each line with its CR; a run that failed sent a prefix.
    const QByteArray whole = e2e::withCr(firmware.lines);
    const QByteArray accepted = device.accepted();
    if (c.code == 0) {
        EXPECT_EQ(accepted, whole);
        if (!c.json) {
            EXPECT_TRUE(run.out().startsWith("usbserial-T1: Tovrel update complete! 10 lines in ")) << run.said();
        }
        return;
    }
    EXPECT_TRUE(whole.startsWith(accepted));
    const QString said = QString::fromUtf8(run.out() + run.err());
    EXPECT_TRUE(said.contains(QLatin1String(c.reasonHas))) << run.said();
    if (c.json) {
        // The port's outcome, just before the run's summary.
        ASSERT_GE(run.lines().size(), 2u) << run.said();
        const QJsonObject failed = QJsonDocument::fromJson(run.lines().rbegin()[1].second).object();
        EXPECT_EQ(failed.value(QStringLiteral("event")).toString(), QStringLiteral("failed")) << run.said();
        EXPECT_EQ(failed.value(QStringLiteral("code")).toInt(), c.code);
        EXPECT_GE(exitAt - startedAt, c.leastMsAfterStart) << run.said();
        EXPECT_LE(exitAt - startedAt, c.mostMsAfterStart) << run.said();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, UpdateOutcome,
    ::testing::Values(
        OutcomeCase{"Answering", {}, {}, false, 0, "", 0, 0},
        OutcomeCase{"RefusingSomeLines", {QStringLiteral("--script"), QStringLiteral("ack,nak,ack,ack,nak,nak")}, {},
                    false, 0, "", 0, 0},
        OutcomeCase{"SplittingAnswers", {QStringLiteral("--default"), QStringLiteral("split:30")}, {}, true, 0, "", 0, 0},
        OutcomeCase{"SlowToAnswer", {QStringLiteral("--default"), QStringLiteral("delay:300")}, {}, true, 0, "", 0, 0},
        // No accepted line for 2 s from the first line, which goes 2 s after the start command,
        // and is resent once meanwhile; never "at line 0", whatever the load.
        OutcomeCase{"Silent", {QStringLiteral("--default"), QStringLiteral("silent")},
                    {QStringLiteral("--timeout"), QStringLiteral("2")}, true, 6,
                    "no answer from the device for 2 s at line 1 of 10", kStartDelayMs + 2000, 60000, true},
        // Pulled on the 4th line, just after the start delay: at once, long before the 30 s time-out.
        OutcomeCase{"Unplugged", {QStringLiteral("--unplug-after-lines"), QStringLiteral("4")}, {}, true, 7,
                    "disconnected from port usbserial-T1 at line 4 of 10", kStartDelayMs, kStartDelayMs + 2000}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// A device that sends lone XONs of its own besides its answers, on a slow line that backs up the
// host's writes: judged by what the device itself accepted, the run delivers every line and
// exits 0, or fails saying the device needs the update again; never 0 short of the file. The
// storm's XONs in the start delay are no refusal: nothing is resent for them.
class XonStorm : public ::testing::TestWithParam<int> {};

TEST_P(XonStorm, EveryLineDeliveredOrAFailureNeverCompleteShortOfTheFile)
{
    Firmware firmware;
    Devsim device({QStringLiteral("--expect"), firmware.path, QStringLiteral("--baud"), QString::number(GetParam()),
                   QStringLiteral("--slow-read"), QStringLiteral("--xon-storm"), QStringLiteral("20")});
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("run.log"));
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"), portFor(device),
                QStringLiteral("--json"), QStringLiteral("--log"), log});
    const int code = run.waitExit();
    const QByteArray whole = e2e::withCr(firmware.lines);
    const QByteArray accepted = device.accepted();
    if (code == 0) {
        EXPECT_EQ(accepted, whole) << run.said();
    } else {
        EXPECT_EQ(code, 10) << run.said();
        EXPECT_TRUE(run.out().contains("the device needs the update again")) << run.said();
        EXPECT_TRUE(whole.startsWith(accepted));
    }
    for (const auto& [at, line] : run.lines()) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QStringLiteral("event")).toString() == QLatin1String("resend")) {
            EXPECT_GE(event.value(QStringLiteral("line")).toInt(), 1) << line.toStdString();
        }
    }
    QFile written(log);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_FALSE(written.readAll().contains("write line 0 ")) << "a storm XON in the start delay was resent";
}

INSTANTIATE_TEST_SUITE_P(Bauds, XonStorm, ::testing::Values(9600, 19200),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

// A signal in the start delay, before any line: the update had not begun, and the run says so.
TEST(UpdateSignal, InTheStartDelaySaysBeforeTheFirstLine)
{
    Firmware firmware;
    Devsim device;
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"), portFor(device),
                QStringLiteral("--json")});
    run.waitForEvent(QStringLiteral("started"), kEventTimeoutMs);
    run.signal(SIGINT);
    EXPECT_EQ(run.waitExit(), 130) << run.said();
    const QString said = QString::fromUtf8(run.out() + run.err());
    // A machine too loaded to signal within the 2 s delay has sent the first line: then its number.
    if (device.receivedLines().empty()) {
        EXPECT_TRUE(said.contains(QLatin1String("stopped by SIGINT before the first line; the device needs the "
                                                "update again")))
            << run.said();
    } else {
        EXPECT_TRUE(said.contains(QLatin1String("stopped by SIGINT at line 1 of 10"))) << run.said();
    }
    EXPECT_FALSE(said.contains(QLatin1String("at line 0"))) << run.said();
}

struct RefusedCase {
    const char* name;
    std::function<QString(const QTemporaryDir&)> makeFile;   // returns the path to pass
    const char* reasonHas;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedFile : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFile, ExitsThreeWithTheReasonAndWritesNothing)
{
    QTemporaryDir dir;
    const QString path = GetParam().makeFile(dir);
    Devsim device;
    CliRun run({QStringLiteral("update"), path, QStringLiteral("--port"), portFor(device)});
    EXPECT_EQ(run.waitExit(), 3) << run.said();
    EXPECT_TRUE(QString::fromUtf8(run.err()).contains(QLatin1String(GetParam().reasonHas))) << run.said();
    EXPECT_TRUE(device.record().empty()) << "the device received something";
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFile,
    ::testing::Values(
        RefusedCase{"Missing", [](const QTemporaryDir& d) { return d.filePath(QStringLiteral("none.HEX")); },
                    "none.HEX"},
        RefusedCase{"Folder", [](const QTemporaryDir& d) { return d.path(); }, "it is a folder"},
        RefusedCase{"EndMarkFirst",
                    [](const QTemporaryDir& d) {
                        const QString path = d.filePath(QStringLiteral("empty.HEX"));
                        e2e::writeFile(path, e2e::kEndMark + "\r\n" + e2e::hexRecords(1).front() + "\r\n");
                        return path;
                    },
                    "empty.HEX"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Opening a port pulses DTR, which resets many boards: a refused file must never get that far.
TEST(RefusedFilePort, IsNeverOpened)
{
    QTemporaryDir dir;
    Devsim device;
    const QByteArray port = QFile::encodeName(QFileInfo(device.link()).canonicalFilePath());
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, port.constData(), IN_OPEN), 0);
    auto opens = [watch] {
        char events[4096];
        int count = 0;
        for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
            count += static_cast<int>(n / static_cast<ssize_t>(sizeof(inotify_event)));
        return count;
    };
    // The watch sees an open of the port: ours.
    const int probe = ::open(port.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    ::close(probe);
    ASSERT_EQ(opens(), 1);

    CliRun run({QStringLiteral("update"), dir.path(), QStringLiteral("--port"), portFor(device)});
    EXPECT_EQ(run.waitExit(), 3) << run.said();
    EXPECT_EQ(opens(), 0) << "the port was opened for a refused file";
    ::close(watch);
}

// The command line needs no display and loads no platform plugin, whatever the environment
// names: a bench's shell often inherits one from a desktop session.
TEST(UpdateWithoutDisplay, CompletesWhenTheEnvironmentNamesAPlatformThatIsNotThere)
{
    Firmware firmware;
    Devsim device;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"), portFor(device)}, std::nullopt,
               environment);
    EXPECT_EQ(run.waitExit(), 0) << run.said();
    EXPECT_EQ(device.accepted(), e2e::withCr(firmware.lines));
}

TEST(UpdatePort, PortThatDoesNotOpen_ExitsFiveWithTheReason)
{
    Firmware firmware;
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"),
                QStringLiteral("usbserial-X=") + e2e::PtyPair::missingPath()});
    EXPECT_EQ(run.waitExit(), 5) << run.said();
    EXPECT_TRUE(run.err().contains("no such device")) << run.said();
}

// A device slower than the longest hold after an accept: answers that come late still pair with
// the copies they answer, so "complete" means the device took every line once, in order.
TEST(UpdateSlowDevice, CompletesOnlyOnceTheDeviceAcceptedEveryLineInOrder)
{
    QTemporaryDir dir;
    std::vector<QByteArray> lines = e2e::hexRecords(2);
    lines.push_back(e2e::kEndMark);
    const QString path = dir.filePath(QStringLiteral("three.HEX"));
    e2e::writeFile(path, e2e::joinLines(lines, "\r\n"));
    Devsim device({QStringLiteral("--process-ms"), QStringLiteral("5200"), QStringLiteral("--refuse-line"),
                   QStringLiteral("2"), QStringLiteral("--expect"), path});
    CliRun run({QStringLiteral("update"), path, QStringLiteral("--port"), portFor(device), QStringLiteral("--timeout"),
                QStringLiteral("120")});
    EXPECT_EQ(run.waitExit(180000), 0) << run.said();
    EXPECT_EQ(device.accepted(), e2e::withCr({lines[0], lines[1]}));
    for (const e2e::DevsimEntry& entry : device.record())
        EXPECT_NE(entry.behaviour, QLatin1String("unexpected")) << entry.bytes.toStdString();
}

// Every line of standard output is one JSON object with "event" first, in a sensible order.
TEST(UpdateJson, EventsParseLineByLine)
{
    Firmware firmware;
    Devsim device({QStringLiteral("--script"), QStringLiteral("ack,nak,ack,ack,nak")});
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"), portFor(device),
                QStringLiteral("--json")});
    ASSERT_EQ(run.waitExit(), 0) << run.said();

    // The run's summary comes last; every event before it is the port's.
    std::vector<std::pair<qint64, QByteArray>> lines = run.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().second.startsWith("{\"event\":\"summary\",")) << run.said();
    lines.pop_back();
    std::vector<QJsonObject> events;
    for (const auto& [at, line] : lines) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        ASSERT_TRUE(document.isObject()) << line.toStdString();
        EXPECT_TRUE(line.startsWith("{\"event\":\"")) << line.toStdString();
        EXPECT_EQ(document.object().value(QStringLiteral("port")).toString(), e2e::kDevicePortName);
        events.push_back(document.object());
    }
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().value(QStringLiteral("event")).toString(), QStringLiteral("started"));
    EXPECT_EQ(events.front().value(QStringLiteral("lines")).toInt(), kLines);
    EXPECT_EQ(events.front().value(QStringLiteral("path")).toString(), device.link());
    EXPECT_EQ(events.back().value(QStringLiteral("event")).toString(), QStringLiteral("done"));
    EXPECT_EQ(events.back().value(QStringLiteral("lines")).toInt(), kLines);

    // The device refused its 2nd and 5th received lines: file lines 2 and 4 go again.
    std::vector<int> resent;
    int lastProgress = 0;
    std::vector<double> progressAt;
    for (const QJsonObject& e : events) {
        const QString kind = e.value(QStringLiteral("event")).toString();
        if (kind == QLatin1String("resend")) {
            EXPECT_EQ(e.value(QStringLiteral("cause")).toString(), QStringLiteral("refused"));
            resent.push_back(e.value(QStringLiteral("line")).toInt());
        } else if (kind == QLatin1String("progress")) {
            EXPECT_GE(e.value(QStringLiteral("line")).toInt(), lastProgress);
            lastProgress = e.value(QStringLiteral("line")).toInt();
            progressAt.push_back(e.value(QStringLiteral("seconds")).toDouble());
        }
    }
    // At most ten a second: ten lines accepted within milliseconds give one or two, not ten.
    ASSERT_FALSE(progressAt.empty());
    EXPECT_LE(static_cast<double>(progressAt.size()), 1.0 + (progressAt.back() - progressAt.front()) * 10.0)
        << run.said();
    EXPECT_EQ(resent, (std::vector<int>{2, 4}));
    EXPECT_EQ(device.accepted(), e2e::withCr(firmware.lines));
}

TEST(UpdateLog, RecordsEveryWriteAndAnswerWithItsTime)
{
    Firmware firmware;
    Devsim device({QStringLiteral("--script"), QStringLiteral("ack,nak,ack")});
    const QString logPath = firmware.dir.filePath(QStringLiteral("run.log"));
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"), portFor(device),
                QStringLiteral("--log"), logPath});
    ASSERT_EQ(run.waitExit(), 0) << run.said();

    QFile file(logPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> entries = file.readAll().split('\n');
    // Each line stamped with its zone and naming its port.
    const QString port = portFor(device).section(QLatin1Char('='), 0, 0);
    const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) ") +
                                     QRegularExpression::escape(port) + QStringLiteral(": "));
    int writes = 0, accepted = 0, refused = 0;
    for (const QByteArray& entry : entries) {
        if (entry.isEmpty())
            continue;
        EXPECT_TRUE(stamped.match(QString::fromUtf8(entry)).hasMatch()) << entry.toStdString();
        writes += entry.contains(" write line ");
        accepted += entry.contains(" answer 2 bytes \"\\x06\\x11\" accepted");
        refused += entry.contains(" answer 1 bytes \"\\x11\" refused");
    }
    EXPECT_EQ(writes, static_cast<int>(device.receivedLines().size()));
    EXPECT_EQ(accepted, kLines);
    EXPECT_EQ(refused, 1);
    // The refused line's resend names its line and its bytes, CR included.
    const QByteArray second = firmware.lines[1] + "\\x0d";
    int secondWrites = 0;
    for (const QByteArray& entry : entries)
        secondWrites += entry.contains(" write line 2 ") && entry.contains(second);
    EXPECT_EQ(secondWrites, 2);
}

} // namespace
} // namespace tovrel::cli_test
