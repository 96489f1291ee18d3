#include "platform/QtTimer.h"
#include "platform/Serial.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrel::testing {
namespace {

struct PathCase {
    const char* name;
    const char* devicePath;
    const char* lookup;
    bool found;
};

class PortLookup : public ::testing::TestWithParam<PathCase> {};

TEST_P(PortLookup, FindsAListedPortUnderTheFormsConnectBuilds)
{
    const PathCase& c = GetParam();
    const SerialPort port{QString::fromLatin1(c.name), QString::fromLatin1(c.devicePath)};
    EXPECT_EQ(serialPortMatchesPath(port, QString::fromLatin1(c.lookup)), c.found);
}

// A bare "COM3" finds its port but a bare "ttyUSB0" does not, so matching on the name alone would
// break the fifth case.
INSTANTIATE_TEST_SUITE_P(
    Forms, PortLookup,
    ::testing::Values(PathCase{"usbserial-A1", "/dev/tty.usbserial-A1", "/dev/cu.usbserial-A1", true},
                      PathCase{"ttyUSB0", "/dev/ttyUSB0", "/dev/cu.ttyUSB0", true},
                      PathCase{"ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0", true},
                      PathCase{"COM3", "\\\\.\\COM3", "COM3", true},
                      PathCase{"ttyUSB0", "/dev/ttyUSB0", "ttyUSB0", false},
                      PathCase{"ttyUSB0", "/dev/ttyUSB0", "/dev/cu.SELECT PORT", false},
                      PathCase{"ttyUSB0", "/dev/ttyUSB0", "", false}));

// The Qt timer against the real event loop: what the window relies on.
class QtTimerSemantics : public ::testing::Test {
protected:
    // Polls until at least ms have passed; processEvents returns early when nothing is pending, so
    // the outer loop keeps the time.
    static void runLoopFor(int ms)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

TEST_F(QtTimerSemantics, DisabledTimerNeverActsEvenAfterItsPeriod)
{
    QtTimer timer(Timer::kModeMultiple, 10);
    int actions = 0;
    timer.Action = [&] { ++actions; };
    timer.setEnabled(false);
    runLoopFor(60);
    EXPECT_EQ(actions, 0);
}

TEST_F(QtTimerSemantics, HandlerThatDisablesItsTimerGetsOneAction)
{
    // The timer runs from construction, with no setEnabled(true); at 1 ms, a disable that failed
    // would show as many actions within the 50 ms.
    QtTimer timer(Timer::kModeMultiple, 1);
    int actions = 0;
    timer.Action = [&] {
        ++actions;
        timer.setEnabled(false);
    };
    runLoopFor(50);
    EXPECT_EQ(actions, 1);
    EXPECT_FALSE(timer.Enabled());
}

TEST_F(QtTimerSemantics, RepeatingTimerKeepsActingAndSingleActsOnce)
{
    QtTimer repeating(Timer::kModeMultiple, 5);
    QtTimer single(Timer::kModeSingle, 5);
    int repeats = 0;
    int singles = 0;
    repeating.Action = [&] { ++repeats; };
    single.Action = [&] { ++singles; };
    runLoopFor(100);
    EXPECT_GE(repeats, 3);
    EXPECT_EQ(singles, 1);
    EXPECT_FALSE(single.Enabled());
}

TEST_F(QtTimerSemantics, ActionNeverComesBeforeItsWholePeriod)
{
    // Coarse timers may fire up to 5 % early; the start delay and the resends must not.
    constexpr qint64 kPeriodMs = 60;
    // Started before the timer exists, so the first measured wait cannot come out shorter than the
    // timer's own.
    QElapsedTimer since;
    since.start();
    QtTimer timer(Timer::kModeMultiple, kPeriodMs);
    std::vector<qint64> waitsNs;
    timer.Action = [&] {
        waitsNs.push_back(since.nsecsElapsed());
        // Restarted as the window restarts its resend countdown after every write.
        timer.setEnabled(false);
        // Must come before the timer is enabled again; the other way round, the measured wait
        // would miss the start of the period.
        since.restart();
        timer.setEnabled(true);
    };
    runLoopFor(1000);
    // Guards against the loop below passing on an empty list; 1000 ms has room for at most 16
    // periods of 60 ms.
    ASSERT_GE(waitsNs.size(), 5u);
    for (const qint64 ns : waitsNs)
        EXPECT_GE(ns, kPeriodMs * 1000000) << ns / 1e6 << " ms";
}

// Restarted from outside while it counts down, as the resend countdown is after every line,
// whether the restart comes early or late in the period: every action comes a whole period after
// the last restart, never at the time the countdown was first armed for, and one comes after the
// last restart.
TEST_F(QtTimerSemantics, RestartsMidCountdownMoveTheActionAWholePeriodOn)
{
    constexpr qint64 kPeriodMs = 80;
    constexpr int kRestarts = 10;
    QtTimer timer(Timer::kModeMultiple, kPeriodMs);
    QElapsedTimer sinceRestart;
    sinceRestart.start();
    std::vector<qint64> waitsNs;
    int restarts = 0;
    bool actedAfterTheLast = false;
    timer.Action = [&] {
        waitsNs.push_back(sinceRestart.nsecsElapsed());
        actedAfterTheLast = restarts == kRestarts;
        timer.setEnabled(false);
    };
    QTimer restarter;
    restarter.setTimerType(Qt::PreciseTimer);
    QObject::connect(&restarter, &QTimer::timeout, [&] {
        // Early in the period, then late in it.
        restarter.setInterval(restarts % 2 ? 10 : 60);
        timer.setEnabled(false);
        sinceRestart.restart();
        timer.setEnabled(true);
        if (++restarts == kRestarts)
            restarter.stop();
    });
    restarter.start(10);
    QElapsedTimer limit;
    limit.start();
    while (!actedAfterTheLast && limit.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(actedAfterTheLast) << "no action in 30 s after the last restart";
    for (const qint64 ns : waitsNs)
        EXPECT_GE(ns, kPeriodMs * 1000000) << ns / 1e6 << " ms";
}

// A shorter period set on a running timer counts from then, though it was armed for the longer.
TEST_F(QtTimerSemantics, ShorterPeriodOnARunningTimerActsAtTheShorter)
{
    QtTimer timer(Timer::kModeMultiple, 60000);
    QElapsedTimer since;
    since.start();
    qint64 waitedNs = -1;
    timer.Action = [&] {
        waitedNs = since.nsecsElapsed();
        timer.setEnabled(false);
    };
    timer.setPeriod(20);
    QElapsedTimer limit;
    limit.start();
    while (waitedNs < 0 && limit.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_GE(waitedNs, 0) << "no action in 30 s of a 20 ms period";
    EXPECT_GE(waitedNs, 20 * 1000000);
}

// The pacing step after an accepted answer: a 1 ms timer switched on in a handler acts once the
// handler has returned and before the loop turns again, so before a zero-interval timer started
// earlier in the same handler, which needs that turn.
TEST_F(QtTimerSemantics, OneMillisecondTimerSwitchedOnInAHandlerActsBeforeTheLoopTurnsAgain)
{
    QEventLoop loop;
    QtTimer pacing(Timer::kModeMultiple, 1);
    std::vector<std::string> order;
    bool inHandler = false;
    QTimer nextTurn;
    nextTurn.setSingleShot(true);
    QObject::connect(&nextTurn, &QTimer::timeout, [&] {
        order.push_back("next turn");
        loop.quit();
    });
    // Its first action comes from creation, as the pacing timer's does; it switches itself off
    // there, as every pacing step does, and an answer's handler switches it on later.
    pacing.Action = [&] {
        EXPECT_FALSE(inHandler) << "acted inside the handler that switched it on";
        pacing.setEnabled(false);
        if (order.empty()) {
            order.push_back("first");
            QTimer::singleShot(0, [&] {
                inHandler = true;
                nextTurn.start(0);
                pacing.setEnabled(true);
                inHandler = false;
            });
            return;
        }
        order.push_back("pacing");
    };
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "pacing", "next turn"}));
}

TEST_F(QtTimerSemantics, NoActionBeforeTheEventLoopRuns)
{
    QtTimer timer(Timer::kModeMultiple, 1);
    int actions = 0;
    timer.Action = [&] { ++actions; };
    QElapsedTimer busy;
    busy.start();
    // Spins without processing events, so the 1 ms period expires many times with nothing
    // delivered.
    while (busy.elapsed() < 20) {
    }
    EXPECT_EQ(actions, 0);
}

} // namespace
} // namespace tovrel::testing
