// What a run reports it did: accepted lines and resends counted exactly in every event, the
// summary, the log and the report, however the run ends; a silent device told from a refusing one.
#include "CliRun.h"
#include "CliSupport.h"
#include "Devsim.h"
#include "E2eSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <csignal>

namespace tovrel::cli_test {
namespace {

using e2e::Devsim;

constexpr int kFileLines = 200;
constexpr int kWaitMs = 30000;

QString text(const char* s)
{
    return QString::fromUtf8(s);
}

int linesIn(const QByteArray& accepted)
{
    return static_cast<int>(accepted.count('\r'));
}

// Until the device has received `count` update lines (resends included).
bool waitForReceived(const Devsim& device, size_t count)
{
    const QDeadlineTimer deadline(kWaitMs);
    while (device.receivedLines().size() < count) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

std::vector<QJsonObject> events(const CliRun& run, const QString& name)
{
    std::vector<QJsonObject> found;
    for (const auto& [at, line] : run.lines()) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QStringLiteral("event")).toString() == name)
            found.push_back(event);
    }
    return found;
}

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

QByteArray lastLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("(no log)");
    return file.readAll().trimmed().split('\n').last();
}

QJsonObject portNamed(const QJsonArray& ports, const QString& name)
{
    for (const QJsonValue& port : ports) {
        if (port.toObject().value(QStringLiteral("name")).toString() == name)
            return port.toObject();
    }
    return QJsonObject();
}

// One port's outcome as the simulator saw it.
struct Expected {
    QString name;
    QString path;
    int code;
    int accepted;
    int lines;
    int resent;
};

void expectOutcome(const QJsonObject& port, const Expected& e, const std::string& said)
{
    EXPECT_EQ(port.value(QStringLiteral("name")).toString(), e.name) << said;
    EXPECT_EQ(port.value(QStringLiteral("path")).toString(), e.path) << said;
    EXPECT_TRUE(port.value(QStringLiteral("serial_number")).isNull()) << said;
    EXPECT_EQ(port.value(QStringLiteral("result")).toString(), e.code == 0 ? text("completed") : text("failed"))
        << said;
    EXPECT_EQ(port.value(QStringLiteral("code")).toInt(-1), e.code) << said;
    EXPECT_EQ(port.value(QStringLiteral("accepted")).toInt(-1), e.accepted) << said;
    EXPECT_EQ(port.value(QStringLiteral("lines")).toInt(-1), e.lines) << said;
    EXPECT_EQ(port.value(QStringLiteral("resent")).toInt(-1), e.resent) << said;
    EXPECT_GT(port.value(QStringLiteral("seconds")).toDouble(), 0.0) << said;
}

// The report's own fields: the tool, the file as the test wrote it, and when.
void expectReportHeader(const QJsonObject& report, const Firmware& firmware, int code, const std::string& said)
{
    EXPECT_EQ(report.value(QStringLiteral("tool")).toString(), text("Tovrel Utility")) << said;
    EXPECT_FALSE(report.value(QStringLiteral("version")).toString().isEmpty()) << said;
    const QJsonObject file = report.value(QStringLiteral("file")).toObject();
    EXPECT_EQ(file.value(QStringLiteral("name")).toString(), firmware.path) << said;
    EXPECT_EQ(file.value(QStringLiteral("size")).toInt(), firmware.bytes.size()) << said;
    EXPECT_EQ(file.value(QStringLiteral("sha256")).toString(),
              QString::fromLatin1(QCryptographicHash::hash(firmware.bytes, QCryptographicHash::Sha256).toHex()))
        << said;
    const QRegularExpression iso(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)"));
    const QString started = report.value(QStringLiteral("started")).toString();
    const QString ended = report.value(QStringLiteral("ended")).toString();
    EXPECT_TRUE(iso.match(started).hasMatch()) << started.toStdString();
    EXPECT_TRUE(iso.match(ended).hasMatch()) << ended.toStdString();
    EXPECT_LE(QDateTime::fromString(started, Qt::ISODateWithMs), QDateTime::fromString(ended, Qt::ISODateWithMs));
    EXPECT_EQ(report.value(QStringLiteral("code")).toInt(-1), code) << said;
}

// A device that takes `count` lines, then says nothing more.
QStringList stallingAfter(const Firmware& firmware, int count)
{
    QStringList script;
    for (int i = 0; i < count; ++i)
        script << QStringLiteral("ack");
    return expecting(firmware, {QStringLiteral("--script"), script.join(QLatin1Char(',')), QStringLiteral("--default"),
                                QStringLiteral("silent")});
}

// Two ports, one unplugged after its 30th line, one silent after its 40th, then Ctrl-C: the
// summary, the events, the logs and the report each say exactly 30 and 40, never the last
// progress that happened to be shown.
class StoppedPartWay : public ::testing::TestWithParam<bool> {};

TEST_P(StoppedPartWay, EveryRecordCountsTheAcceptedLinesExactly)
{
    const bool json = GetParam();
    Firmware firmware(kFileLines);
    Devsim unplugged(expecting(firmware, {QStringLiteral("--unplug-after-lines"), QStringLiteral("31")}));
    Devsim stalled(stallingAfter(firmware, 40));
    const QString unpluggedPath = unplugged.link();
    const QString logs = firmware.dir.filePath(QStringLiteral("logs"));
    const QString report = firmware.dir.filePath(QStringLiteral("report.json"));
    QStringList arguments{QStringLiteral("update"), firmware.path,
                          QStringLiteral("--port"), portFor(QStringLiteral("ttyUSB0"), unplugged),
                          QStringLiteral("--port"), portFor(QStringLiteral("ttyUSB1"), stalled),
                          QStringLiteral("--log"), logs, QStringLiteral("--report"), report};
    if (json)
        arguments << QStringLiteral("--json");
    CliRun run(arguments);
    // The 41st line reaching the device means the 40th was accepted, and nothing more will be.
    ASSERT_TRUE(unplugged.waitForExit(kWaitMs)) << run.said();
    ASSERT_TRUE(waitForReceived(stalled, 41)) << run.said();
    run.signal(SIGINT);
    ASSERT_EQ(run.waitExit(), 130) << run.said();

    const int unpluggedAccepted = linesIn(unplugged.accepted());
    const int stalledAccepted = linesIn(stalled.accepted());
    ASSERT_EQ(unpluggedAccepted, 30);
    ASSERT_EQ(stalledAccepted, 40);
    stalled.stop(false);
    const int stalledResent = static_cast<int>(stalled.receivedLines().size()) - 41;
    const std::string said = run.said();

    if (json) {
        const std::vector<QJsonObject> failed = events(run, QStringLiteral("failed"));
        ASSERT_EQ(failed.size(), 2u) << said;
        for (const QJsonObject& event : failed) {
            const bool first = event.value(QStringLiteral("port")).toString() == QLatin1String("ttyUSB0");
            EXPECT_EQ(event.value(QStringLiteral("code")).toInt(), first ? 7 : 130) << said;
            EXPECT_EQ(event.value(QStringLiteral("accepted")).toInt(), first ? unpluggedAccepted : stalledAccepted)
                << said;
            // `line` stays the line in flight.
            EXPECT_EQ(event.value(QStringLiteral("line")).toInt(), first ? 31 : 41) << said;
            EXPECT_EQ(event.value(QStringLiteral("resent")).toInt(-1), first ? 0 : stalledResent) << said;
        }
        EXPECT_EQ(failed.front().value(QStringLiteral("reason")).toString(),
                  text("the device was disconnected from port ttyUSB0 at line 31 of 200; it needs the update again"));
        EXPECT_EQ(failed.back().value(QStringLiteral("reason")).toString(),
                  text("stopped by SIGINT at line 41 of 200; the device needs the update again"));
        // The summary comes last and says what the report says.
        const QJsonObject summary = QJsonDocument::fromJson(run.lines().back().second).object();
        EXPECT_EQ(summary.value(QStringLiteral("event")).toString(), text("summary")) << said;
        EXPECT_EQ(summary.value(QStringLiteral("code")).toInt(), 130) << said;
        const QJsonArray ports = summary.value(QStringLiteral("ports")).toArray();
        ASSERT_EQ(ports.size(), 2) << said;
        expectOutcome(ports[0].toObject(), {text("ttyUSB0"), unpluggedPath, 7, unpluggedAccepted, kFileLines, 0}, said);
        expectOutcome(ports[1].toObject(), {text("ttyUSB1"), stalled.link(), 130, stalledAccepted, kFileLines, stalledResent},
                      said);
    } else {
        const QList<QByteArray> table = run.out().split('\n');
        ASSERT_GE(table.size(), 3) << said;
        EXPECT_TRUE(table[1].startsWith("ttyUSB0 ") && table[1].contains(" 30/200 ")) << said;
        EXPECT_TRUE(table[2].startsWith("ttyUSB1 ") && table[2].contains(" 40/200 ")) << said;
    }

    const QByteArray unpluggedLog = lastLine(QDir(logs).filePath(QStringLiteral("ttyUSB0.log")));
    EXPECT_TRUE(unpluggedLog.contains(" failed (exit 7) with 30 lines accepted of 200 and 0 copies resent: "))
        << unpluggedLog.toStdString();
    const QByteArray stalledLog = lastLine(QDir(logs).filePath(QStringLiteral("ttyUSB1.log")));
    EXPECT_TRUE(stalledLog.contains(" failed (exit 130) with 40 lines accepted of 200 and " +
                                    QByteArray::number(stalledResent) + " copies resent: "))
        << stalledLog.toStdString();

    const QJsonObject written = readJson(report);
    expectReportHeader(written, firmware, 130, said);
    const QJsonArray ports = written.value(QStringLiteral("ports")).toArray();
    ASSERT_EQ(ports.size(), 2) << said;
    expectOutcome(portNamed(ports, text("ttyUSB0")), {text("ttyUSB0"), unpluggedPath, 7, unpluggedAccepted, kFileLines, 0}, said);
    expectOutcome(portNamed(ports, text("ttyUSB1")),
                  {text("ttyUSB1"), stalled.link(), 130, stalledAccepted, kFileLines, stalledResent}, said);
}

INSTANTIATE_TEST_SUITE_P(Outputs, StoppedPartWay, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Json" : "Summary");
                         });

// A worker killed from outside says nothing more of itself: the run reports it with the last count
// the worker gave, which is the exact one once its device stopped taking lines, however quickly
// the lines before went.
TEST(KilledWorkerCounts, AreTheLastTheWorkerGave)
{
    Firmware firmware(kFileLines);
    Devsim stalled(stallingAfter(firmware, 40));
    Devsim unplugged(expecting(firmware, {QStringLiteral("--unplug-after-lines"), QStringLiteral("11")}));
    const QString report = firmware.dir.filePath(QStringLiteral("report.json"));
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"),
                portFor(QStringLiteral("ttyUSB0"), stalled), QStringLiteral("--port"),
                portFor(QStringLiteral("ttyUSB1"), unplugged), QStringLiteral("--report"), report,
                QStringLiteral("--json")});
    ASSERT_TRUE(unplugged.waitForExit(kWaitMs)) << run.said();
    // Line 41 went again after its second of silence: the worker had long said all it knew.
    run.waitForEvent([](const QJsonObject& e) {
        return e.value(QStringLiteral("event")).toString() == QLatin1String("resend") &&
               e.value(QStringLiteral("port")).toString() == QLatin1String("ttyUSB0");
    }, kWaitMs);
    qint64 worker = 0;
    for (const qint64 child : childrenOf(run.pid())) {
        if (commandLineOf(child).contains(" ttyUSB0="))
            worker = child;
    }
    ASSERT_GT(worker, 0) << run.said();
    ::kill(static_cast<pid_t>(worker), SIGKILL);
    ASSERT_EQ(run.waitExit(), 8) << run.said();

    const int accepted = linesIn(stalled.accepted());
    ASSERT_EQ(accepted, 40);
    const std::vector<QJsonObject> failed = events(run, QStringLiteral("failed"));
    ASSERT_EQ(failed.size(), 2u) << run.said();
    const QJsonObject killed = failed.back();
    EXPECT_EQ(killed.value(QStringLiteral("port")).toString(), text("ttyUSB0")) << run.said();
    EXPECT_EQ(killed.value(QStringLiteral("code")).toInt(), 1) << run.said();
    EXPECT_EQ(killed.value(QStringLiteral("accepted")).toInt(-1), accepted) << run.said();
    EXPECT_EQ(killed.value(QStringLiteral("line")).toInt(), accepted + 1) << run.said();
    EXPECT_GE(killed.value(QStringLiteral("resent")).toInt(), 1) << run.said();
    const QJsonObject fromReport = portNamed(readJson(report).value(QStringLiteral("ports")).toArray(), text("ttyUSB0"));
    EXPECT_EQ(fromReport.value(QStringLiteral("accepted")).toInt(-1), accepted) << run.said();
    EXPECT_EQ(fromReport.value(QStringLiteral("code")).toInt(-1), 1) << run.said();
}

struct TimeoutCase {
    const char* name;
    QStringList devsim;
    // The reason, with %1 for the copies refused (the simulator's count).
    const char* reason;
    const char* cause;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class TimeoutReason : public ::testing::TestWithParam<TimeoutCase> {};

// A device that says nothing and one that refuses the line end alike after the time-out, each
// with its own reason; every resend is counted, the events thinned and saying how many they left out.
TEST_P(TimeoutReason, SaysWhichAndCountsEveryResend)
{
    const TimeoutCase& c = GetParam();
    Firmware firmware;
    Devsim device(c.devsim);
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"),
                portFor(QStringLiteral("ttyUSB0"), device), QStringLiteral("--timeout"), QStringLiteral("3"),
                QStringLiteral("--json")});
    ASSERT_EQ(run.waitExit(), 6) << run.said();
    device.stop(false);
    // The first copy of line 1 and every resend the device received.
    const int copies = static_cast<int>(device.receivedLines().size());

    const std::vector<QJsonObject> failed = events(run, QStringLiteral("failed"));
    ASSERT_EQ(failed.size(), 1u) << run.said();
    const int resent = failed[0].value(QStringLiteral("resent")).toInt(-1);
    // A copy written as the time-out struck may be dropped by the port's close before the device
    // takes it; no other copy is ever missing or counted twice.
    EXPECT_TRUE(copies == resent + 1 || copies == resent) << copies << " copies, " << resent << " resent";
    // Each refusal sent the line again at once: the copies refused are the resends.
    EXPECT_EQ(failed[0].value(QStringLiteral("reason")).toString(),
              text(c.reason).replace(QStringLiteral("%1"), QString::number(resent)))
        << run.said();
    EXPECT_EQ(failed[0].value(QStringLiteral("accepted")).toInt(-1), 0);

    int told = 0;
    int leftOut = 0;
    const std::vector<QJsonObject> resends = events(run, QStringLiteral("resend"));
    for (const QJsonObject& event : resends) {
        EXPECT_EQ(event.value(QStringLiteral("cause")).toString(), text(c.cause));
        EXPECT_EQ(event.value(QStringLiteral("line")).toInt(), 1);
        told += 1 + event.value(QStringLiteral("left_out")).toInt();
        leftOut += event.value(QStringLiteral("left_out")).toInt();
    }
    EXPECT_EQ(told, resent) << run.said();
    if (resent > 20) {
        // Refused at once, again and again: far more resends than events.
        EXPECT_GT(leftOut, 0) << run.said();
        EXPECT_LT(static_cast<int>(resends.size()), resent) << run.said();
    }
    const QJsonObject summary = QJsonDocument::fromJson(run.lines().back().second).object();
    EXPECT_EQ(summary.value(QStringLiteral("event")).toString(), text("summary")) << run.said();
    EXPECT_EQ(summary.value(QStringLiteral("code")).toInt(), 6);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, TimeoutReason,
    ::testing::Values(
        TimeoutCase{"Silent", {QStringLiteral("--default"), QStringLiteral("silent")},
                    "no answer from the device for 3 s at line 1 of 10; check its power, cable and update mode",
                    "silence"},
        // Refuses every copy after 20 ms: some fifty a second.
        TimeoutCase{"Refusing",
                    {QStringLiteral("--default"), QStringLiteral("nak"), QStringLiteral("--process-ms"),
                     QStringLiteral("20")},
                    "the device refused line 1 %1 times in 3 s; is the file meant for it?", "refused"}),
    [](const ::testing::TestParamInfo<TimeoutCase>& info) { return std::string(info.param.name); });

struct ReportCase {
    const char* name;
    // Where the report goes, in the firmware's folder ("firmware.HEX": onto the update file).
    const char* at;
    int code;
    const char* errHas;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReportTo : public ::testing::TestWithParam<ReportCase> {};

// A report is written whole, said when it cannot be (a completed run then ends with 9), and never
// written onto an input: that is bad usage, found before the device is touched.
TEST_P(ReportTo, IsWrittenWholeOrSaidOrRefused)
{
    const ReportCase& c = GetParam();
    Firmware firmware;
    Devsim device(expecting(firmware));
    const QString report = firmware.dir.filePath(QLatin1String(c.at));
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"),
                portFor(QStringLiteral("ttyUSB0"), device), QStringLiteral("--report"), report,
                QStringLiteral("--json")});
    ASSERT_EQ(run.waitExit(), c.code) << run.said();
    EXPECT_TRUE((run.out() + run.err()).contains(c.errHas)) << run.said();
    const QJsonObject summary = QJsonDocument::fromJson(run.lines().back().second).object();
    EXPECT_EQ(summary.value(QStringLiteral("event")).toString(), text("summary")) << run.said();
    EXPECT_EQ(summary.value(QStringLiteral("code")).toInt(-1), c.code) << run.said();

    if (c.code == 2) {
        EXPECT_TRUE(device.record().empty()) << "the device received something";
        QFile file(firmware.path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), firmware.bytes);
        return;
    }
    const int accepted = linesIn(device.accepted());
    ASSERT_EQ(accepted, 10);
    const std::vector<QJsonObject> done = events(run, QStringLiteral("done"));
    ASSERT_EQ(done.size(), 1u) << run.said();
    EXPECT_EQ(done[0].value(QStringLiteral("accepted")).toInt(-1), accepted);
    EXPECT_EQ(done[0].value(QStringLiteral("resent")).toInt(-1), 0);
    if (c.code == 9) {
        EXPECT_EQ(events(run, QStringLiteral("report-failed")).size(), 1u) << run.said();
        EXPECT_FALSE(QFile::exists(report));
        return;
    }
    const QJsonObject written = readJson(report);
    expectReportHeader(written, firmware, 0, run.said());
    const QJsonArray ports = written.value(QStringLiteral("ports")).toArray();
    ASSERT_EQ(ports.size(), 1) << run.said();
    expectOutcome(ports[0].toObject(), {text("ttyUSB0"), device.link(), 0, accepted, 10, 0}, run.said());
}

INSTANTIATE_TEST_SUITE_P(
    Places, ReportTo,
    ::testing::Values(ReportCase{"Writable", "report.json", 0, ""},
                      ReportCase{"FolderMissing", "none/report.json", 9, "the report "},
                      ReportCase{"OntoTheUpdateFile", "firmware.HEX", 2, "is the update file"}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tovrel::cli_test
