// The simulator as a USB serial adapter that holds what the device sends
// (--adapter-latency): bytes reach the host only at the ticks of the
// adapter's timer, or at once when they fill a 62-byte packet.

#include "DevsimFixture.h"

namespace {

using namespace devsimtest;
using namespace std::chrono_literals;

const std::string kAckXon = kAck + kXon;
// Slack for a wake-up on a busy machine, either way.
constexpr double kSlackMs = 30;

TEST_F(DevsimTest, AdapterPassesAnswersOnlyAtItsTimersTicks)
{
    constexpr double kTickMs = 100;
    ASSERT_NO_FATAL_FAILURE(launch({"--adapter-latency", "100"}));
    Port port(link_);
    ASSERT_TRUE(port.isOpen());
    ASSERT_TRUE(port.send(kStart));

    // Sends a line and waits for its whole answer, in one read.
    auto exchange = [&](const std::string& line, Clock::time_point& arrived) {
        const auto sent = Clock::now();
        EXPECT_TRUE(port.send(line + "\r"));
        EXPECT_EQ(port.readReads(2), std::vector<std::string>{kAckXon}) << line;
        arrived = Clock::now();
        return msBetween(sent, arrived);
    };

    Clock::time_point first, second, third;
    // Whenever it is sent, the answer waits for the next tick.
    EXPECT_LE(exchange("a", first), kTickMs + kSlackMs);
    // Sent just after a tick: the answer waits for nearly a whole period.
    EXPECT_GE(exchange("b", second), kTickMs - kSlackMs);
    EXPECT_NEAR(msBetween(first, second), kTickMs, kSlackMs);
    // Sent 60 ms into a period: the answer waits for the rest of it.
    std::this_thread::sleep_for(60ms);
    EXPECT_NEAR(exchange("c", third), kTickMs - 60, kSlackMs);
    EXPECT_NEAR(msBetween(second, third), kTickMs, kSlackMs);
    EXPECT_EQ(readFile(accepted_), "a\rb\rc\r");
}

TEST_F(DevsimTest, AdapterPassesAFullPacketAtOnceAndHoldsTheRest)
{
    constexpr double kTickMs = 255;
    // 100 bytes and the CR: one full packet of 62 now, 39 at the first tick.
    const std::string data(100, 'D');
    ASSERT_NO_FATAL_FAILURE(launch({"--adapter-latency", "255", "--data", data, "--data-count", "1",
                                    "--data-delay", "0"}));
    Port port(link_);
    ASSERT_TRUE(port.isOpen());

    const std::vector<std::string> packet = port.readReads(62);
    const auto packetAt = Clock::now();
    EXPECT_EQ(packet, std::vector<std::string>{data.substr(0, 62)});
    // Well before the first tick, counted from the simulator's start at the latest.
    EXPECT_LT(msBetween(readyAt_, packetAt), kTickMs / 2);

    const std::vector<std::string> rest = port.readReads(39);
    const auto restAt = Clock::now();
    EXPECT_EQ(rest, std::vector<std::string>{data.substr(62) + "\r"});
    // The simulator's clock starts between its launch and its ready line.
    EXPECT_GE(msBetween(launchedAt_, restAt), kTickMs - 1);
    EXPECT_LE(msBetween(readyAt_, restAt), kTickMs + kSlackMs);
}

}  // namespace
