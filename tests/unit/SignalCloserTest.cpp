// Signal hand-offs nest: the innermost takes the signals, the one around it takes them again once
// it ends, and a program that has said how it ended can ignore them to its exit.
#include "platform/SignalCloser.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace tovrel::testing {
namespace {

// Runs the loop until `got` holds `count` signals (a bounded number of passes).
void takeSignals(const std::vector<int>& got, size_t count)
{
    for (int pass = 0; pass < 1000 && got.size() < count; ++pass)
        QCoreApplication::processEvents();
}

void (*handlerOf(int number))(int)
{
    struct sigaction now {};
    ::sigaction(number, nullptr, &now);
    return now.sa_handler;
}

TEST(SignalCloser, TheInnerTakesSignals_TheOuterAgainOnceItEnds)
{
    std::vector<int> outer;
    std::vector<int> inner;
    {
        SignalCloser outerCloser([&outer](int number) { outer.push_back(number); });
        {
            SignalCloser innerCloser([&inner](int number) { inner.push_back(number); });
            ASSERT_EQ(std::raise(SIGHUP), 0);
            takeSignals(inner, 1);
        }
        ASSERT_EQ(std::raise(SIGTERM), 0);
        takeSignals(outer, 1);
    }
    EXPECT_EQ(inner, std::vector<int>{SIGHUP});
    EXPECT_EQ(outer, std::vector<int>{SIGTERM});
    // The outermost's end puts back what was there before it.
    EXPECT_EQ(handlerOf(SIGTERM), SIG_DFL);
}

// A signal that came while the inner one lived but was read only after it ended is the outer's:
// it is never lost between two stages.
TEST(SignalCloser, ASignalStillUnreadWhenTheInnerEnds_IsTheOuters)
{
    std::vector<int> outer;
    std::vector<int> inner;
    SignalCloser outerCloser([&outer](int number) { outer.push_back(number); });
    {
        SignalCloser innerCloser([&inner](int number) { inner.push_back(number); });
        ASSERT_EQ(std::raise(SIGINT), 0);
    }
    takeSignals(outer, 1);
    EXPECT_TRUE(inner.empty());
    EXPECT_EQ(outer, std::vector<int>{SIGINT});
}

TEST(SignalCloser, IgnoredFromNow_StaysIgnoredAfterTheOutermostEnds)
{
    std::vector<int> got;
    {
        SignalCloser closer([&got](int number) { got.push_back(number); });
        SignalCloser::ignoreFromNow();
    }
    EXPECT_EQ(handlerOf(SIGINT), SIG_IGN);
    EXPECT_EQ(handlerOf(SIGTERM), SIG_IGN);
    EXPECT_EQ(handlerOf(SIGHUP), SIG_IGN);
    // Ignored, it ends nothing: this process goes on.
    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_TRUE(got.empty());
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        std::signal(number, SIG_DFL);
}

} // namespace
} // namespace tovrel::testing
