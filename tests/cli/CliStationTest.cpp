// `tovrel-utility station`: devices updated as they appear in a port list the test changes while
// it runs (TOVREL_PORTS_FILE), each once a run (every time with --again), until SIGINT and a tally
// of the devices; what names a device physically, its day's record, its JSON events.
#include "CliRun.h"
#include "CliSupport.h"
#include "Devsim.h"
#include "E2eSupport.h"
#include "PortsFile.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <functional>
#include <map>
#include <memory>

#include <sys/stat.h>

namespace tovrel::cli_test {
namespace {

using e2e::Devsim;

constexpr int kLines = 20;
constexpr int kEventMs = 30000;

QStringList stationArguments(const Firmware& firmware, const QStringList& more = {})
{
    return QStringList{QStringLiteral("station"), firmware.path, QStringLiteral("--timeout"), QStringLiteral("3")} +
           more;
}

// The next `count` outcome events (done or failed), by device, in whichever order they come.
std::map<QString, QJsonObject> outcomes(CliRun& run, int count)
{
    std::map<QString, QJsonObject> found;
    for (int i = 0; i < count; ++i) {
        const QJsonObject event = run.waitForEvent(
            [](const QJsonObject& e) {
                const QString kind = e.value(QStringLiteral("event")).toString();
                return kind == QLatin1String("done") || kind == QLatin1String("failed");
            },
            kEventMs);
        found[event.value(QStringLiteral("device")).toString()] = event;
    }
    return found;
}

// With --again: two devices there at the start, a third plugged in while it runs that does not
// answer, the first unplugged and plugged in again: four updates of three devices, one failed,
// told apart in the tally; SIGINT with nothing running ends with 8.
TEST(Station, Again_UpdatesEachDeviceAsItAppearsAndAgainWhenPluggedInAgain)
{
    const Firmware firmware(kLines);
    // Where the first device's port appears, both times.
    QTemporaryDir place;
    const QString firstLink = place.filePath(QStringLiteral("ttyUSB0"));
    auto first = std::make_unique<Devsim>(expecting(firmware), firstLink);
    Devsim second(expecting(firmware));
    Devsim silent({QStringLiteral("--default"), QStringLiteral("silent")});
    const QString firstEntry = QStringLiteral("ttyUSB0=%1 serial=ST1 usb=1-1").arg(firstLink);
    const QString secondEntry = QStringLiteral("ttyACM0=%1").arg(second.link());
    // Never taken: it does not look like the device.
    const QString builtIn = QStringLiteral("ttyS0=%1").arg(e2e::PtyPair::missingPath());
    PortsFile ports({firstEntry, secondEntry, builtIn});
    QTemporaryDir logs;
    CliRun run(stationArguments(firmware, {QStringLiteral("--json"), QStringLiteral("--log"), logs.path(),
                                           QStringLiteral("--again")}),
               CliRun::Setup{std::nullopt, ports.environment(), QString(), QString()});

    const QString secondId = QStringLiteral("ttyACM0 (") + second.link() + QLatin1Char(')');
    std::map<QString, QJsonObject> ended = outcomes(run, 2);
    for (const QString& id : {QStringLiteral("ST1"), secondId}) {
        EXPECT_EQ(ended[id].value(QStringLiteral("event")).toString(), QStringLiteral("done")) << run.said();
        EXPECT_EQ(ended[id].value(QStringLiteral("lines")).toInt(), kLines);
    }
    EXPECT_TRUE(everyLineOnceInOrder(*first, kLines));
    EXPECT_TRUE(everyLineOnceInOrder(second, kLines));

    // The first unplugged while a third that does not answer is plugged in; once the station has
    // seen the first go, it is plugged in again where it was.
    const QString silentEntry = QStringLiteral("ttyUSB1=%1 serial=ST3").arg(silent.link());
    first.reset();
    ports.set({secondEntry, builtIn, silentEntry});
    const QJsonObject gone = run.waitForEvent(QStringLiteral("disconnected"), kEventMs);
    EXPECT_EQ(gone.value(QStringLiteral("device")).toString(), QStringLiteral("ST1")) << run.said();
    Devsim again(expecting(firmware), firstLink);
    ports.set({firstEntry, secondEntry, builtIn, silentEntry});
    ended = outcomes(run, 2);
    EXPECT_EQ(ended[QStringLiteral("ST1")].value(QStringLiteral("event")).toString(), QStringLiteral("done"))
        << run.said();
    EXPECT_TRUE(everyLineOnceInOrder(again, kLines));
    EXPECT_EQ(ended[QStringLiteral("ST3")].value(QStringLiteral("event")).toString(), QStringLiteral("failed"))
        << run.said();
    EXPECT_EQ(ended[QStringLiteral("ST3")].value(QStringLiteral("code")).toInt(), 6);

    run.signal(SIGINT);
    const QJsonObject tally = run.waitForEvent(QStringLiteral("tally"), kEventMs);
    EXPECT_EQ(tally.value(QStringLiteral("updates")).toInt(), 4) << run.said();
    EXPECT_EQ(tally.value(QStringLiteral("devices")).toInt(), 3) << run.said();
    EXPECT_EQ(tally.value(QStringLiteral("completed")).toInt(), 2) << run.said();
    EXPECT_EQ(tally.value(QStringLiteral("passed_over")).toInt(), 0) << run.said();
    EXPECT_EQ(tally.value(QStringLiteral("failed")).toInt(), 1) << run.said();
    EXPECT_EQ(tally.value(QStringLiteral("failed_devices")).toArray(), QJsonArray{QStringLiteral("ST3")});
    EXPECT_EQ(run.waitExit(), 8) << run.said();
    // Each device's log is named as the device is.
    EXPECT_TRUE(QFile::exists(QDir(logs.path()).filePath(QStringLiteral("ST1.log"))));
    EXPECT_TRUE(QFile::exists(QDir(logs.path()).filePath(QStringLiteral("ttyACM0.log"))));
}

// SIGINT while a device is being updated: its update stops at once, its line and the tally say
// so, and the exit code is the signal's, for the device needs the update again.
TEST(Station, SigintDuringAnUpdate_StopsItTalliesAndExits130)
{
    const Firmware firmware(kLines);
    Devsim device({QStringLiteral("--default"), QStringLiteral("silent")});
    PortsFile ports({QStringLiteral("ttyUSB0=%1 serial=ST9").arg(device.link())});
    CliRun run(stationArguments(firmware), CliRun::Setup{std::nullopt, ports.environment(), QString(), QString()});
    // The start command reached the device: its update is running.
    const QDeadlineTimer deadline(kEventMs);
    while (device.record().empty() && !deadline.hasExpired())
        QThread::msleep(20);
    ASSERT_FALSE(device.record().empty()) << run.said();

    run.signal(SIGINT);
    EXPECT_EQ(run.waitExit(), 130) << run.said();
    // Signalled in the start delay, unless the machine was too loaded to do it within 2 s.
    const QByteArray where = device.receivedLines().empty() ? QByteArray("before the first line")
                                                            : QByteArray("at line 1 of ");
    EXPECT_TRUE(run.out().startsWith("ST9 (ttyUSB0): failed (exit 130): stopped by SIGINT " + where)) << run.said();
    // The tally counts devices, and names each failed one with its last failure.
    EXPECT_TRUE(run.out().contains("\ntally: 1 devices, 0 completed, 1 failed, 0 passed over (1 updates)\n"
                                   "  ST9 (ttyUSB0): failed (exit 130): stopped by SIGINT " + where))
        << run.said();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Every line of a log after its header begins with its time stamp (with its zone) and the port.
bool everyLineNamesItsPort(const QString& path, const QString& port, std::string* said)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) ") +
                                     QRegularExpression::escape(port) + QStringLiteral(": "));
    const QByteArray all = file.readAll();
    *said = all.toStdString();
    int lines = 0;
    for (const QByteArray& line : all.split('\n')) {
        if (line.isEmpty())
            continue;
        ++lines;
        if (!stamped.match(QString::fromUtf8(line)).hasMatch())
            return false;
    }
    return lines > 1;
}

// By default each device once a run: one that completed and comes back (it restarted on its own
// USB port) is passed over and told, one that failed is updated again when it comes back; the
// tally counts devices by their last update, so the run ends 0.
TEST(Station, UpdatesEachDeviceOnce_PassesOverOneThatCompletedAndUpdatesOneThatFailed)
{
    const Firmware firmware(kLines);
    QTemporaryDir place;
    const QString loopLink = place.filePath(QStringLiteral("ttyUSB0"));
    const QString flakyLink = place.filePath(QStringLiteral("ttyUSB1"));
    auto loop = std::make_unique<Devsim>(expecting(firmware), loopLink);
    auto flaky = std::make_unique<Devsim>(QStringList{QStringLiteral("--default"), QStringLiteral("silent")}, flakyLink);
    const QString loopEntry = QStringLiteral("ttyUSB0=%1 serial=LOOP1 usb=1-1.4").arg(loopLink);
    const QString flakyEntry = QStringLiteral("ttyUSB1=%1 serial=FLAKY usb=1-1.5").arg(flakyLink);
    PortsFile ports({loopEntry, flakyEntry});
    CliRun run(stationArguments(firmware, {QStringLiteral("--json")}),
               CliRun::Setup{std::nullopt, ports.environment(), QString(), QString()});
    std::map<QString, QJsonObject> ended = outcomes(run, 2);
    ASSERT_EQ(ended[QStringLiteral("LOOP1")].value(QStringLiteral("event")).toString(), QStringLiteral("done"))
        << run.said();
    ASSERT_EQ(ended[QStringLiteral("FLAKY")].value(QStringLiteral("event")).toString(), QStringLiteral("failed"))
        << run.said();

    // Both go and come back where they were; the flaky one answers now.
    loop.reset();
    flaky.reset();
    ports.set({});
    run.waitForEvent(QStringLiteral("disconnected"), kEventMs);
    run.waitForEvent(QStringLiteral("disconnected"), kEventMs);
    Devsim loopAgain(expecting(firmware), loopLink);
    Devsim flakyAgain(expecting(firmware), flakyLink);
    ports.set({loopEntry, flakyEntry});
    const QJsonObject passed = run.waitForEvent(QStringLiteral("passed-over"), kEventMs);
    EXPECT_EQ(passed.value(QStringLiteral("device")).toString(), QStringLiteral("LOOP1")) << run.said();
    EXPECT_EQ(passed.value(QStringLiteral("usb_path")).toString(), QStringLiteral("1-1.4"));
    const QJsonObject again = outcomes(run, 1)[QStringLiteral("FLAKY")];
    EXPECT_EQ(again.value(QStringLiteral("event")).toString(), QStringLiteral("done")) << run.said();
    EXPECT_TRUE(everyLineOnceInOrder(flakyAgain, kLines));

    run.signal(SIGINT);
    const QJsonObject tally = run.waitForEvent(QStringLiteral("tally"), kEventMs);
    EXPECT_EQ(tally.value(QStringLiteral("devices")).toInt(), 2) << run.said();
    EXPECT_EQ(tally.value(QStringLiteral("completed")).toInt(), 2) << run.said();
    EXPECT_EQ(tally.value(QStringLiteral("failed")).toInt(), 0) << run.said();
    EXPECT_EQ(tally.value(QStringLiteral("passed_over")).toInt(), 1) << run.said();
    EXPECT_EQ(tally.value(QStringLiteral("updates")).toInt(), 3) << run.said();
    EXPECT_EQ(run.waitExit(), 0) << run.said();
    // Nothing at all reached the device passed over, not even the start command.
    EXPECT_TRUE(loopAgain.record().empty());
}

// For a person: the line for a device passed over names it and when it was updated.
TEST(Station, PassedOverDeviceIsToldWithItsUpdateTime)
{
    const Firmware firmware(kLines);
    QTemporaryDir place;
    const QString link = place.filePath(QStringLiteral("ttyUSB0"));
    auto device = std::make_unique<Devsim>(expecting(firmware), link);
    const QString entry = QStringLiteral("ttyUSB0=%1 serial=LOOP1 usb=1-1.4").arg(link);
    PortsFile ports({entry});
    CliRun run(stationArguments(firmware), CliRun::Setup{std::nullopt, ports.environment(), QString(), QString()});
    ASSERT_TRUE(run.waitForOutput("LOOP1 (ttyUSB0, usb 1-1.4): Tovrel update complete! ", kEventMs)) << run.said();
    device.reset();
    ports.set({});
    ASSERT_TRUE(run.waitForError("LOOP1 (ttyUSB0, usb 1-1.4): disconnected", kEventMs)) << run.said();
    Devsim back(expecting(firmware), link);
    ports.set({entry});
    ASSERT_TRUE(run.waitForOutput(", passed over\n", kEventMs)) << run.said();
    const QRegularExpression told(QStringLiteral("\nLOOP1 \\(ttyUSB0, usb 1-1\\.4\\): already updated at "
                                                 "\\d\\d:\\d\\d:\\d\\d, passed over\n"));
    EXPECT_TRUE(told.match(QString::fromUtf8(run.out())).hasMatch()) << run.said();
    run.signal(SIGINT);
    EXPECT_EQ(run.waitExit(), 0) << run.said();
    EXPECT_TRUE(run.out().endsWith("tally: 1 devices, 1 completed, 0 failed, 1 passed over (1 updates)\n"))
        << run.said();
    EXPECT_TRUE(back.record().empty());
}

// Two adapters that give one serial number: each device is named with its USB path beside it,
// in its lines, the tally and a log of its own whose every line names its port.
TEST(Station, ClonedSerialNumbers_EachDeviceNamedApartWithALogOfItsOwn)
{
    const Firmware firmware(kLines);
    Devsim good(expecting(firmware));
    Devsim silent({QStringLiteral("--default"), QStringLiteral("silent")});
    PortsFile ports({QStringLiteral("ttyUSB0=%1 serial=CLONE1 usb=1-1").arg(good.link()),
                     QStringLiteral("ttyUSB1=%1 serial=CLONE1 usb=1-2").arg(silent.link())});
    QTemporaryDir logs;
    CliRun run(stationArguments(firmware, {QStringLiteral("--log"), logs.path()}),
               CliRun::Setup{std::nullopt, ports.environment(), QString(), QString()});
    ASSERT_TRUE(run.waitForOutput("CLONE1@1-1 (ttyUSB0, usb 1-1): Tovrel update complete! ", kEventMs)) << run.said();
    ASSERT_TRUE(run.waitForOutput("CLONE1@1-2 (ttyUSB1, usb 1-2): failed (exit 6): ", kEventMs)) << run.said();
    run.signal(SIGINT);
    EXPECT_EQ(run.waitExit(), 8) << run.said();
    EXPECT_TRUE(run.out().contains("\n  CLONE1@1-2 (ttyUSB1, usb 1-2): failed (exit 6): ")) << run.said();
    EXPECT_TRUE(everyLineOnceInOrder(good, kLines));

    QStringList files = QDir(logs.path()).entryList(QDir::Files);
    files.sort();
    EXPECT_EQ(files, (QStringList{QStringLiteral("CLONE1%401-1.log"), QStringLiteral("CLONE1%401-2.log")}));
    std::string said;
    EXPECT_TRUE(everyLineNamesItsPort(QDir(logs.path()).filePath(QStringLiteral("CLONE1%401-1.log")),
                                      QStringLiteral("ttyUSB0"), &said))
        << said;
    EXPECT_TRUE(everyLineNamesItsPort(QDir(logs.path()).filePath(QStringLiteral("CLONE1%401-2.log")),
                                      QStringLiteral("ttyUSB1"), &said))
        << said;
    EXPECT_TRUE(QString::fromStdString(said).contains(QStringLiteral(", serial number CLONE1, USB path 1-2\n")))
        << said;
}

// --report: a JSON line added for each update as it ends, read here while the station runs;
// what the file held before is kept, and nothing is rewritten at the end. A socket named by
// --label, or in the port list, is in every line and event.
TEST(Station, ReportAddsALinePerUpdateAsItEnds_ReadWhileItRuns)
{
    const Firmware firmware(kLines);
    Devsim good(expecting(firmware));
    Devsim silent({QStringLiteral("--default"), QStringLiteral("silent")});
    PortsFile ports({QStringLiteral("ttyUSB0=%1 serial=R1 usb=1-1.4").arg(good.link()),
                     QStringLiteral("ttyACM0=%1 usb=1-1.5 label=fixture5").arg(silent.link())});
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("day.jsonl"));
    e2e::writeFile(report, "{\"kept\":true}\n");
    CliRun run(stationArguments(firmware, {QStringLiteral("--json"), QStringLiteral("--report"), report,
                                           QStringLiteral("--label"), QStringLiteral("usb:1-1.4=fixture4"),
                                           QStringLiteral("--log"), dir.filePath(QStringLiteral("logs"))}),
               CliRun::Setup{std::nullopt, ports.environment(), QString(), QString()});
    const QByteArray sha = QCryptographicHash::hash(readFile(firmware.path), QCryptographicHash::Sha256).toHex();
    const QRegularExpression utc(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));

    auto entries = [&report] {
        std::vector<QJsonObject> read;
        for (const QByteArray& line : readFile(report).split('\n')) {
            if (!line.isEmpty())
                read.push_back(QJsonDocument::fromJson(line).object());
        }
        return read;
    };
    const QJsonObject first = run.waitForEvent(
        [](const QJsonObject& e) { return e.value(QStringLiteral("event")).toString() == QLatin1String("done"); },
        kEventMs);
    EXPECT_EQ(first.value(QStringLiteral("label")).toString(), QStringLiteral("fixture4")) << run.said();
    std::vector<QJsonObject> read = entries();
    ASSERT_EQ(read.size(), 2u) << readFile(report).toStdString();
    EXPECT_EQ(read[0], (QJsonObject{{QStringLiteral("kept"), true}}));
    const QJsonObject done = read[1];
    EXPECT_TRUE(utc.match(done.value(QStringLiteral("time")).toString()).hasMatch()) << done.value(QStringLiteral("time")).toString().toStdString();
    const std::vector<std::pair<const char*, QJsonValue>> expected{
        {"device", QStringLiteral("R1")},
        {"serial_number", QStringLiteral("R1")},
        {"usb_path", QStringLiteral("1-1.4")},
        {"label", QStringLiteral("fixture4")},
        {"port", QStringLiteral("ttyUSB0")},
        {"file", firmware.path},
        {"sha256", QString::fromLatin1(sha)},
        {"result", QStringLiteral("completed")},
        {"code", 0},
        {"reason", QJsonValue()},
        {"lines", kLines},
        {"accepted", kLines},
        {"resent", 0}};
    for (const auto& [key, value] : expected)
        EXPECT_EQ(done.value(QLatin1String(key)), value) << key;
    EXPECT_GT(done.value(QStringLiteral("seconds")).toDouble(), 0.0);

    const QJsonObject second = outcomes(run, 1)[QStringLiteral("usb:1-1.5")];
    EXPECT_EQ(second.value(QStringLiteral("label")).toString(), QStringLiteral("fixture5")) << run.said();
    read = entries();
    ASSERT_EQ(read.size(), 3u) << readFile(report).toStdString();
    EXPECT_EQ(read[2].value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    EXPECT_EQ(read[2].value(QStringLiteral("code")).toInt(), 6);
    EXPECT_EQ(read[2].value(QStringLiteral("label")).toString(), QStringLiteral("fixture5"));
    EXPECT_EQ(read[2].value(QStringLiteral("serial_number")), QJsonValue());
    EXPECT_FALSE(read[2].value(QStringLiteral("reason")).toString().isEmpty());

    run.signal(SIGINT);
    EXPECT_EQ(run.waitExit(), 8) << run.said();
    // The end adds nothing: each line went as its update ended.
    EXPECT_EQ(entries().size(), 3u);
    // The socket's name is in the log's name.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("logs/fixture4_R1.log"))));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("logs/fixture5_usb-1-1.5.log"))));
}

// The day's record is refused (bad usage, before any port) where writing it would replace or
// corrupt something: whatever is not a regular file, the update file, a log.
struct ReportPathCase {
    const char* name;
    // Makes the path in `dir` (the update file is `file`); returns the --report value.
    std::function<QString(const QString& dir, const QString& file)> make;
    bool withLogFolder;
};

void PrintTo(const ReportPathCase& c, std::ostream* os) { *os << c.name; }

class StationReportPath : public ::testing::TestWithParam<ReportPathCase> {};

TEST_P(StationReportPath, IsRefusedBeforeAnyPort)
{
    const ReportPathCase& c = GetParam();
    const Firmware firmware(kLines);
    Devsim device(expecting(firmware));
    PortsFile ports({QStringLiteral("ttyUSB0=%1 serial=P1").arg(device.link())});
    QTemporaryDir dir;
    const QString logs = dir.filePath(QStringLiteral("logs"));
    ASSERT_TRUE(QDir().mkpath(logs));
    e2e::writeFile(QDir(logs).filePath(QStringLiteral("P1.log")), "an earlier run\n");
    const QString report = c.make(dir.path(), firmware.path);
    const QByteArray fileBefore = readFile(firmware.path);
    QStringList more{QStringLiteral("--report"), report};
    if (c.withLogFolder)
        more << QStringLiteral("--log") << logs;
    CliRun run(stationArguments(firmware, more), CliRun::Setup{std::nullopt, ports.environment(), QString(), QString()});
    EXPECT_EQ(run.waitExit(), 2) << run.said();
    EXPECT_TRUE(run.err().contains("--report ")) << run.said();
    EXPECT_TRUE(device.record().empty());
    EXPECT_EQ(readFile(firmware.path), fileBefore);
    EXPECT_EQ(readFile(QDir(logs).filePath(QStringLiteral("P1.log"))), QByteArray("an earlier run\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Refused, StationReportPath,
    ::testing::Values(
        ReportPathCase{"CharacterDevice", [](const QString&, const QString&) { return QStringLiteral("/dev/null"); },
                       false},
        ReportPathCase{"SymlinkToCharacterDevice",
                       [](const QString& dir, const QString&) {
                           const QString link = dir + QStringLiteral("/null");
                           QFile::link(QStringLiteral("/dev/null"), link);
                           return link;
                       },
                       false},
        ReportPathCase{"Fifo",
                       [](const QString& dir, const QString&) {
                           const QString fifo = dir + QStringLiteral("/fifo");
                           ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
                           return fifo;
                       },
                       false},
        ReportPathCase{"Folder", [](const QString& dir, const QString&) { return dir; }, false},
        ReportPathCase{"TheUpdateFile", [](const QString&, const QString& file) { return file; }, false},
        ReportPathCase{"SymlinkToTheUpdateFile",
                       [](const QString& dir, const QString& file) {
                           const QString link = dir + QStringLiteral("/report");
                           QFile::link(file, link);
                           return link;
                       },
                       false},
        ReportPathCase{"ALogInTheLogFolder",
                       [](const QString& dir, const QString&) { return dir + QStringLiteral("/logs/P1.log"); }, true},
        ReportPathCase{"ALogTheStationWouldMake",
                       [](const QString& dir, const QString&) { return dir + QStringLiteral("/logs/./new.log"); },
                       true}),
    [](const ::testing::TestParamInfo<ReportPathCase>& info) { return std::string(info.param.name); });

// --json: a first event naming the file, its SHA-256 and the time; each device's started and
// progress as `update` gives them; every event with its time, and the outcome with the device's
// USB serial number and path.
TEST(Station, JsonSaysTheStationEachDevicesProgressAndEveryEventsTime)
{
    const Firmware firmware(kLines);
    Devsim device(expecting(firmware, {QStringLiteral("--process-ms"), QStringLiteral("50")}));
    PortsFile ports({QStringLiteral("ttyUSB0=%1 serial=J1 usb=2-1").arg(device.link())});
    CliRun run(stationArguments(firmware, {QStringLiteral("--json")}),
               CliRun::Setup{std::nullopt, ports.environment(), QString(), QString()});
    const QJsonObject done = outcomes(run, 1)[QStringLiteral("J1")];
    EXPECT_EQ(done.value(QStringLiteral("event")).toString(), QStringLiteral("done")) << run.said();
    EXPECT_EQ(done.value(QStringLiteral("serial_number")).toString(), QStringLiteral("J1"));
    EXPECT_EQ(done.value(QStringLiteral("usb_path")).toString(), QStringLiteral("2-1"));
    run.signal(SIGINT);
    run.waitForEvent(QStringLiteral("tally"), kEventMs);
    EXPECT_EQ(run.waitExit(), 0) << run.said();

    const QRegularExpression utc(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    std::vector<QJsonObject> events;
    for (const auto& [at, line] : run.lines())
        events.push_back(QJsonDocument::fromJson(line).object());
    ASSERT_FALSE(events.empty());
    const QByteArray sha = QCryptographicHash::hash(readFile(firmware.path), QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(events.front().value(QStringLiteral("event")).toString(), QStringLiteral("station")) << run.said();
    EXPECT_EQ(events.front().value(QStringLiteral("file")).toString(), firmware.path);
    EXPECT_EQ(events.front().value(QStringLiteral("sha256")).toString(), QString::fromLatin1(sha));
    std::map<QString, int> kinds;
    for (const QJsonObject& event : events) {
        const QString kind = event.value(QStringLiteral("event")).toString();
        ++kinds[kind];
        EXPECT_TRUE(utc.match(event.value(QStringLiteral("time")).toString()).hasMatch())
            << kind.toStdString() << " " << run.said();
        if (kind == QLatin1String("started") || kind == QLatin1String("progress"))
            EXPECT_EQ(event.value(QStringLiteral("device")).toString(), QStringLiteral("J1"));
    }
    EXPECT_EQ(kinds[QStringLiteral("started")], 1) << run.said();
    EXPECT_GE(kinds[QStringLiteral("progress")], 2) << run.said();
}

// A port chosen by its USB path is named by what identifies it physically: its row and outcome
// beside the port, the summary table, the JSON outcome, the summary event and the report.
TEST(PhysicalDevice, NamedBesideThePortInRowsTableEventsAndReport)
{
    Firmware firmware(3);
    Devsim first(expecting(firmware));
    Devsim second(expecting(firmware));
    PortsFile ports({QStringLiteral("ttyUSB3=%1 serial=A7 usb=1-1.4").arg(first.link()),
                     QStringLiteral("ttyUSB4=%1 usb=1-1.5").arg(second.link())});
    CliRun one({QStringLiteral("update"), firmware.path, QStringLiteral("--port"), QStringLiteral("usb:1-1.4")},
               CliRun::Setup{std::nullopt, ports.environment(), QString(), QString()});
    EXPECT_EQ(one.waitExit(), 0) << one.said();
    EXPECT_TRUE(one.out().startsWith("ttyUSB3 (serial A7, usb 1-1.4): Tovrel update complete! 3 lines in "))
        << one.said();

    CliRun both({QStringLiteral("update"), firmware.path, QStringLiteral("--port"), QStringLiteral("usb:1-1.4"),
                 QStringLiteral("--port"), QStringLiteral("usb:1-1.5")},
                CliRun::Setup{std::nullopt, ports.environment(), QString(), QString()});
    EXPECT_EQ(both.waitExit(), 0) << both.said();
    EXPECT_TRUE(both.out().contains("\nttyUSB3 (serial A7, usb 1-1.4)  3/3 ")) << both.said();
    EXPECT_TRUE(both.out().contains("\nttyUSB4 (usb 1-1.5)  ")) << both.said();

    const QString report = firmware.dir.filePath(QStringLiteral("report.json"));
    CliRun json({QStringLiteral("update"), firmware.path, QStringLiteral("--port"), QStringLiteral("usb:1-1.4"),
                 QStringLiteral("--json"), QStringLiteral("--report"), report},
                CliRun::Setup{std::nullopt, ports.environment(), QString(), QString()});
    const QJsonObject done = json.waitForEvent(QStringLiteral("done"), 30000);
    EXPECT_EQ(done.value(QStringLiteral("serial_number")).toString(), QStringLiteral("A7")) << json.said();
    EXPECT_EQ(done.value(QStringLiteral("usb_path")).toString(), QStringLiteral("1-1.4")) << json.said();
    const QJsonObject summary = json.waitForEvent(QStringLiteral("summary"), 30000);
    EXPECT_EQ(summary.value(QStringLiteral("ports")).toArray().at(0).toObject().value(QStringLiteral("usb_path")),
              QJsonValue(QStringLiteral("1-1.4")))
        << json.said();
    EXPECT_EQ(json.waitExit(), 0) << json.said();
    QFile written(report);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QJsonObject entry = QJsonDocument::fromJson(written.readAll()).object().value(QStringLiteral("ports")).toArray().at(0).toObject();
    EXPECT_EQ(entry.value(QStringLiteral("usb_path")).toString(), QStringLiteral("1-1.4"));
    EXPECT_EQ(entry.value(QStringLiteral("serial_number")).toString(), QStringLiteral("A7"));
}

// Every JSON event of every command says when it happened: UTC, to the millisecond.
TEST(JsonTime, EveryEventOfEveryCommandCarriesItsTime)
{
    Firmware firmware(3);
    Devsim device(expecting(firmware));
    const QRegularExpression utc(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    const std::vector<QStringList> commands{
        {QStringLiteral("update"), firmware.path, QStringLiteral("--port"), portFor(QStringLiteral("ttyUSB0"), device), QStringLiteral("--json")},
        {QStringLiteral("update"), firmware.path, QStringLiteral("--port"), QStringLiteral("gone=/nonexistent/tty"),
         QStringLiteral("--json")},
        {QStringLiteral("check"), firmware.path, QStringLiteral("--json")}};
    for (const QStringList& arguments : commands) {
        CliRun run(arguments);
        run.waitExit();
        int events = 0;
        for (const auto& [at, line] : run.lines()) {
            const QJsonObject event = QJsonDocument::fromJson(line).object();
            if (!event.contains(QStringLiteral("event")))
                continue;
            ++events;
            EXPECT_TRUE(utc.match(event.value(QStringLiteral("time")).toString()).hasMatch())
                << arguments.join(QLatin1Char(' ')).toStdString() << ": " << line.toStdString();
        }
        EXPECT_GT(events, 0) << run.said();
    }
}

} // namespace
} // namespace tovrel::cli_test
