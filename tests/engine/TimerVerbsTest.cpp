// The engine's two timer verbs on the virtual clock: start gives a fresh countdown of the time it
// is given, running or not; stop ends it.
#include "fakes/VirtualClock.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace tovrel::testing {
namespace {

struct StartCase {
    const char* name;
    bool runningBefore;
    std::int64_t startAtMs;
    int startMs;
    bool stopAfterStart;
    // When the action comes, from 0; -1: never within the test's 5 s.
    std::int64_t actsAtMs;
};

void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << c.name;
}

class TimerVerbs : public ::testing::TestWithParam<StartCase> {};

TEST_P(TimerVerbs, ActsOnceTheGivenTimeAfterTheLastStart)
{
    const StartCase& c = GetParam();
    VirtualClock clock;
    std::unique_ptr<Timer> timer = clock.createTimer(Timer::kModeMultiple, 1000);
    if (!c.runningBefore)
        timer->stop();
    std::vector<std::int64_t> actions;
    timer->Action = [&] {
        actions.push_back(clock.now());
        timer->stop();
    };
    clock.advance(c.startAtMs);
    timer->start(c.startMs);
    EXPECT_TRUE(timer->Enabled());
    EXPECT_EQ(timer->Period(), c.startMs);
    if (c.stopAfterStart) {
        timer->stop();
        EXPECT_FALSE(timer->Enabled());
    }
    clock.advance(5000 - c.startAtMs);
    if (c.actsAtMs < 0)
        EXPECT_TRUE(actions.empty());
    else
        EXPECT_EQ(actions, std::vector<std::int64_t>{c.actsAtMs});
}

INSTANTIATE_TEST_SUITE_P(
    Engine, TimerVerbs,
    ::testing::Values(StartCase{"StoppedStartsAFullCountdown", false, 600, 300, false, 900},
                      StartCase{"RunningShorterActsAtTheShorter", true, 600, 300, false, 900},
                      StartCase{"RunningSamePeriodCountsAgainFromNow", true, 600, 1000, false, 1600},
                      StartCase{"RunningLongerWaitsTheLonger", true, 600, 2000, false, 2600},
                      StartCase{"StoppedAfterStartNeverActs", true, 600, 300, true, -1}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tovrel::testing
