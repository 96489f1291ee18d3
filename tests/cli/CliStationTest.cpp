// `tovrel-utility station`: devices updated as they appear in a port list the test changes while
// it runs (TOVREL_PORTS_FILE), each once, again when plugged in again, until SIGINT and a tally.
#include "CliRun.h"
#include "CliSupport.h"
#include "Devsim.h"
#include "E2eSupport.h"
#include "PortsFile.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QThread>

#include <csignal>
#include <map>
#include <memory>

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

// Two devices there at the start, a third plugged in while it runs that does not answer, the
// first unplugged and plugged in again: four updates, one failed, told apart in the tally; SIGINT
// with nothing running ends with 8.
TEST(Station, UpdatesEachDeviceAsItAppearsAndAgainWhenPluggedInAgain)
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
    CliRun run(stationArguments(firmware, {QStringLiteral("--json"), QStringLiteral("--log"), logs.path()}),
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
    EXPECT_EQ(tally.value(QStringLiteral("completed")).toInt(), 3) << run.said();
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
    EXPECT_TRUE(run.out().startsWith("ST9: failed (exit 130): stopped by SIGINT " + where)) << run.said();
    EXPECT_TRUE(run.out().endsWith("\ntally: 1 updates, 0 completed, 1 failed: ST9\n")) << run.said();
}

} // namespace
} // namespace tovrel::cli_test
