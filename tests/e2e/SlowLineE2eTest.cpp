// A line that takes longer than a second on the wire: resends, by the second of silence or by a
// storm of lone XONs, must not queue copy after copy behind the one still going out.
#include "Devsim.h"
#include "E2eSupport.h"
#include "RigDriver.h"

#include <QDeadlineTimer>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace tovrel::e2e {
namespace {

constexpr int kCompleteTimeoutMs = 30000;
// 64 KiB at 230400 baud is about 2.8 s on the wire: more than two resend periods.
constexpr qsizetype kLineBytes = 64 * 1024;
const QStringList kSlowLine{"--baud", "230400", "--slow-read"};

QByteArray longLine()
{
    QByteArray line(kLineBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < line.size(); ++i)
        line[i] = "0123456789ABCDEF"[i % 16];
    return line;
}

struct Watch {
    qint64 mostQueued = 0;
    qint64 peakKiB = 0;
};

// Samples the window while the line goes out.
Watch watch(RigDriver& rig, int ms)
{
    Watch seen;
    const qint64 pid = rigProcessId();
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        const qint64 queued = static_cast<qint64>(RigDriver::value(rig.state(), "serial", "queued").toDouble());
        seen.mostQueued = std::max(seen.mostQueued, queued);
        seen.peakKiB = std::max(seen.peakKiB, residentKiB(pid));
        rig.wait(150);
    }
    return seen;
}

// What "bounded" means here: never more than one copy of the line (and its CR) waits to go out.
void expectOneCopyAtMost(const Watch& seen)
{
    EXPECT_GT(seen.mostQueued, 0) << "the line never backed up: the test shows nothing";
    EXPECT_LE(seen.mostQueued, kLineBytes + 1);
    EXPECT_LT(seen.peakKiB, kMostResidentKiB);
}

// Every copy that reached the device is the whole line: none cut into or run together.
void expectWholeCopies(const Devsim& device, const QByteArray& line)
{
    const std::vector<QByteArray> received = device.receivedLines();
    ASSERT_FALSE(received.empty());
    for (const QByteArray& copy : received)
        EXPECT_EQ(copy, line);
}

TEST(SlowLine, ALongLineIsNotQueuedAgainWhileItIsStillGoingOut)
{
    const QByteArray line = longLine();
    UpdateSession session(joinLines({line, kEndMark}, "\r\n"), kSlowLine);
    session.load();
    session.start();

    // The 2 s start delay, then the line's time on the wire and its first resends.
    expectOneCopyAtMost(watch(session.rig(), 2000 + 3500));
    EXPECT_EQ(textOf(session.waitComplete(kCompleteTimeoutMs), "lblInfo"), kUpdateComplete);
    const QByteArray expected = line + '\r';
    EXPECT_EQ(session.device().waitForAccepted(expected.size(), 5000).left(expected.size()), expected);
    expectWholeCopies(session.device(), line);
}

TEST(SlowLine, AnXonStormQueuesNoCopiesAndStaleOnesStop)
{
    const QByteArray line = longLine();
    UpdateSession session(joinLines({line, kEndMark}, "\r\n"), kSlowLine + QStringList{"--xon-storm", "20"});
    RigDriver& rig = session.rig();
    session.load();
    session.start();

    expectOneCopyAtMost(watch(rig, 2000 + 3500));
    // XONs that answer no copy outnumber the copies sooner or later (the storm goes on after the
    // line is in): the window says complete only when the device holds the line, or else that
    // the update is not complete.
    rig.waitUntil([](const QJsonObject& s) { return !RigDriver::value(s, "properties", "FLASHUPDATE").toBool(); },
                  kCompleteTimeoutMs, QStringLiteral("the update to end"));
    const QString info = textOf(rig.state(), "lblInfo");
    if (info == kUpdateComplete)
        EXPECT_EQ(session.device().accepted(), line + '\r');
    else
        EXPECT_TRUE(info.startsWith(QLatin1String("Update not complete: "))) << info.toStdString();

    // Nothing is left queued, and once the line has drained no further copy reaches the device,
    // though the storm goes on.
    rig.waitUntil([](const QJsonObject& s) { return RigDriver::value(s, "serial", "queued").toDouble() == 0; },
                  10000, QStringLiteral("the output queue empty"));
    rig.wait(1500);
    const size_t copies = session.device().receivedLines().size();
    rig.wait(3000);
    EXPECT_EQ(session.device().receivedLines().size(), copies);
    expectWholeCopies(session.device(), line);
}

} // namespace
} // namespace tovrel::e2e
