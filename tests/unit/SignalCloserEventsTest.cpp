// Windows' signal hand-offs: a control event, or another process's raiseIn, reaches the innermost
// hand-off living, the one around it once it ends, and nothing once the program ignores them.
#include "platform/SignalCloser.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace tovrel::testing {
namespace {

// Runs the loop until `got` holds `count` signals (a bounded number of passes).
void takeSignals(const std::vector<int>& got, size_t count, int passes = 1000)
{
    for (int pass = 0; pass < passes && got.size() < count; ++pass)
        QCoreApplication::processEvents();
}

bool raiseHere(int number)
{
    return SignalCloser::raiseIn(QCoreApplication::applicationPid(), number);
}

TEST(SignalCloserEvents, TheInnerTakesThem_TheOuterAgainOnceItEnds)
{
    std::vector<int> outer;
    std::vector<int> inner;
    {
        SignalCloser outerCloser([&outer](int number) { outer.push_back(number); });
        {
            SignalCloser innerCloser([&inner](int number) { inner.push_back(number); });
            ASSERT_TRUE(raiseHere(SIGINT));
            takeSignals(inner, 1);
        }
        ASSERT_TRUE(raiseHere(SIGTERM));
        takeSignals(outer, 1);
    }
    EXPECT_EQ(inner, std::vector<int>{SIGINT});
    EXPECT_EQ(outer, std::vector<int>{SIGTERM});
    // The outermost's end takes its events away: no one is there to be raised.
    EXPECT_FALSE(raiseHere(SIGINT));
}

// One raised while the inner one lived but read only after it ended is the outer's.
TEST(SignalCloserEvents, OneStillUnreadWhenTheInnerEnds_IsTheOuters)
{
    std::vector<int> outer;
    std::vector<int> inner;
    SignalCloser outerCloser([&outer](int number) { outer.push_back(number); });
    {
        SignalCloser innerCloser([&inner](int number) { inner.push_back(number); });
        ASSERT_TRUE(raiseHere(SIGINT));
    }
    takeSignals(outer, 1);
    EXPECT_TRUE(inner.empty());
    EXPECT_EQ(outer, std::vector<int>{SIGINT});
}

// A worker that has said how it ended and ignores the signals is not ended by its run's raiseIn
// (the second of a double Ctrl-C), as SIG_IGN holds off kill(2) on POSIX.
TEST(SignalCloserEvents, IgnoredFromNow_ARaiseFromAnotherProcessEndsNothing)
{
    std::vector<int> got;
    SignalCloser closer([&got](int number) { got.push_back(number); });
    SignalCloser::ignoreFromNow();
    ASSERT_TRUE(raiseHere(SIGTERM));
    // Nothing is to come: the loop is given as many passes as a raise is taken in above.
    takeSignals(got, 1);
    EXPECT_TRUE(got.empty());
}

} // namespace
} // namespace tovrel::testing
