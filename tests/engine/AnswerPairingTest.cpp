// Answers pair with the copies written in the order they were written: an answer to our own
// resend never accepts the next line.
#include "EngineFixture.h"
#include "fakes/ScriptedDevice.h"

#include <map>
#include <set>

namespace tovrel::testing {
namespace {

const QByteArray kAckXon("\x06\x11", 2);
const QByteArray kXon("\x11", 1);

// What a device that knows the file answers: it takes the copies it receives one at a time and
// answers every copy in order. A copy takes `everyCopyMs`, but the first copy of a line in
// `slowOnce` takes that many ms (a flash erase). It refuses the lines in `refuseOnce` the first
// time and keeps what it accepted. Lines count from 1. When copies arrive, which are lost and
// what the device says of its own is the scripted device's.
struct PacedDevice {
    QList<QByteArray> expected;
    int everyCopyMs = 2;
    // Each copy takes between everyCopyMs and twice that, in a fixed pseudo-random order.
    bool varies = false;
    std::map<int, int> slowOnce;
    std::set<int> refuseOnce;

    QList<QByteArray> accepted;
    // The accepted lines whose ACK has gone out, in order.
    QList<QByteArray> acknowledged;
    int unexpected = 0;

    // The answer to one received copy, judged in the order of arrival.
    ScriptedDevice::Reply judge(const QByteArray& line)
    {
        const int next = static_cast<int>(accepted.size());
        ++m_copies;
        const int every = varies ? everyCopyMs + (m_copies * 7919) % (everyCopyMs + 1) : everyCopyMs;
        if (next < expected.size() && line == expected[next]) {
            const auto slow = slowOnce.find(next + 1);
            const int took = slow == slowOnce.end() ? every : slow->second;
            if (slow != slowOnce.end())
                slowOnce.erase(slow);
            if (refuseOnce.erase(next + 1) > 0)
                return {kXon, took};
            accepted << line;
            return {kAckXon, took, [this, line] { acknowledged << line; }};
        }
        if (!accepted.isEmpty() && line == accepted.last())
            return {kAckXon, every};   // a repeated copy: written again, harmless
        ++unexpected;
        return {kXon, every};
    }

private:
    int m_copies = 0;
};

// A lone XON of the device's own, `ms` after the copy `copy` (from 1; 0: the press) was written.
struct Stray {
    int copy;
    int ms;
};

class AnswerPairing : public EngineFixture {
protected:
    // Runs an update of `lines` (and a ";" end line) against the device until it completes;
    // returns the virtual time from the press to completion.
    std::int64_t update(PacedDevice& device, const QList<QByteArray>& lines, std::int64_t mostMs = 60000)
    {
        return update(device, lines, {}, mostMs);
    }

    // As above, with stray XONs; on a line of serial->lineRate baud a copy reaches the device only
    // once its bytes have crossed the wire.
    std::int64_t update(PacedDevice& device, const QList<QByteArray>& lines, const std::vector<Stray>& strays,
                        std::int64_t mostMs)
    {
        QByteArray file;
        for (const QByteArray& line : lines)
            file += line + "\n";
        file += ":00000001FF;\n";
        device.expected.clear();
        for (const QByteArray& line : lines)
            device.expected << line + "\r";

        if (!deviceIgnoresTheRate)
            wire.setWireBaud(serial->lineRate);
        for (const Stray& stray : strays)
            wire.strayAfter(stray.copy, stray.ms, kXon);
        const std::int64_t pressed = clock.now();
        start(file);
        wire.run([&](const QByteArray& line, int) { return device.judge(line); },
                 [this] { return session->snapshot().updating; }, mostMs);
        EXPECT_FALSE(session->snapshot().updating) << "the update never ended";
        return clock.now() - pressed;
    }

    // Plays the device's side of the line: arrival, losses, strays and answers given twice.
    ScriptedDevice wire{clock, *serial};
    // The port says it has a rate, but bytes arrive at once (an adapter emulated in a VM).
    bool deviceIgnoresTheRate = false;
};

struct PairingCase {
    const char* scenario;
    int everyCopyMs;
    std::map<int, int> slowOnce;
    std::set<int> refuseOnce;
    std::set<int> lost;
};

void PrintTo(const PairingCase& c, std::ostream* os)
{
    *os << c.scenario;
}

class AnswerPairingCases : public AnswerPairing, public ::testing::WithParamInterface<PairingCase> {};

TEST_P(AnswerPairingCases, EveryLineIsAcceptedOnceInOrderAndTheUpdateCompletes)
{
    PacedDevice device;
    device.everyCopyMs = GetParam().everyCopyMs;
    device.slowOnce = GetParam().slowOnce;
    device.refuseOnce = GetParam().refuseOnce;
    for (const int copy : GetParam().lost)
        wire.lose(copy);
    update(device, {"rec-A", "rec-B", "rec-C", "rec-D", "rec-E"});

    // Complete only once the device has acknowledged every line.
    EXPECT_EQ(device.acknowledged, device.expected);
    EXPECT_EQ(device.unexpected, 0);
    EXPECT_EQ(events.completed, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, AnswerPairingCases,
    ::testing::Values(
        // Longer than the resend second: the line reaches the device twice, both copies answered.
        PairingCase{"slow_line_then_a_refused_line", 2, {{2, 1500}}, {3}, {}},
        PairingCase{"two_slow_lines_in_a_row", 2, {{2, 1500}, {3, 1500}}, {}, {}},
        PairingCase{"slow_line_refused", 2, {{2, 1500}}, {2}, {}},
        PairingCase{"slower_than_two_resends", 2, {{1, 2500}}, {2}, {}},
        // Every copy takes longer than a second, so a second of silence is no sign of the end.
        PairingCase{"every_copy_slow", 1500, {}, {}, {}},
        PairingCase{"every_copy_slow_and_refusals", 1300, {}, {2, 4}, {}},
        PairingCase{"copy_lost_on_the_wire", 2, {}, {}, {2}},
        PairingCase{"copy_lost_then_a_slow_refused_line", 2, {{3, 1200}}, {3}, {2}}),
    [](const auto& info) { return std::string(info.param.scenario); });

// However long the device takes over a copy, and however that varies, an answer is paired with the
// copy it answers: the update completes only once the device has acknowledged every line, once,
// in order (the end record refused once, as a real device may).
struct TimingCase {
    const char* scenario;
    int everyCopyMs;
    bool varies;
    std::set<int> refuseOnce;
    std::set<int> lost;
};

void PrintTo(const TimingCase& c, std::ostream* os)
{
    *os << c.scenario;
}

class DeviceTimings : public AnswerPairing, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(DeviceTimings, CompleteOnlyWhenEveryLineWasAcknowledgedOnceInOrder)
{
    PacedDevice device;
    device.everyCopyMs = GetParam().everyCopyMs;
    device.varies = GetParam().varies;
    device.refuseOnce = GetParam().refuseOnce;
    for (const int copy : GetParam().lost)
        wire.lose(copy);
    // A device that takes 30 s a copy gets the first line 30 times before it answers at all.
    update(device, {"rec-1", "rec-2", "rec-3", "rec-4", "rec-5", "rec-end"}, 2 * 3600 * 1000);
    EXPECT_EQ(events.completed, 1) << "not complete within two hours";
    EXPECT_EQ(device.acknowledged, device.expected);
    EXPECT_EQ(device.unexpected, 0);
    EXPECT_EQ(events.completedLines, 6);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceTimings,
    ::testing::Values(TimingCase{"at_once", 0, false, {6}, {}},
                      TimingCase{"ms_900", 900, false, {6}, {}},
                      TimingCase{"ms_2500", 2500, false, {6}, {}},
                      TimingCase{"ms_4900", 4900, false, {6}, {}},
                      TimingCase{"ms_5200", 5200, false, {6}, {}},
                      TimingCase{"ms_12000", 12000, false, {6}, {}},
                      TimingCase{"ms_30000", 30000, false, {6}, {}},
                      TimingCase{"varying_600_to_1200", 600, true, {2, 6}, {}},
                      TimingCase{"varying_3000_to_6000", 3000, true, {3, 6}, {}},
                      TimingCase{"varying_and_lost_copies", 800, true, {6}, {2, 9}},
                      TimingCase{"ms_5200_and_a_lost_copy", 5200, false, {6}, {3}}),
    [](const auto& info) { return std::string(info.param.scenario); });

// An answer the device gave no copy (a status byte, a bootloader's "ready", noise, one line
// answered twice) shifts every later pairing by one copy. The update never says complete then:
// an answer more than the copies written ends it as slipped; one that comes before the copy it
// would answer could have reached the device, or before any line, answers nothing.
struct StrayCase {
    const char* scenario;
    int lineRate;   // the port's: 0 as a pty
    std::vector<Stray> strays;
    std::set<int> refuseOnce;
    std::set<int> answeredTwice;
    int everyCopyMs;
    bool complete;
};

void PrintTo(const StrayCase& c, std::ostream* os)
{
    *os << c.scenario;
}

class StrayAnswers : public AnswerPairing, public ::testing::WithParamInterface<StrayCase> {};

TEST_P(StrayAnswers, CompleteOnlyWhenTheDeviceAcknowledgedEveryLineOtherwiseSlipped)
{
    const StrayCase& c = GetParam();
    serial->lineRate = c.lineRate;
    PacedDevice device;
    device.everyCopyMs = c.everyCopyMs;
    device.refuseOnce = c.refuseOnce;
    for (const int copy : c.answeredTwice)
        wire.answerTwice(copy, 5);
    // Records of 44 characters, as a HEX file's: 46 ms each at 9600 baud with its CR.
    QList<QByteArray> lines;
    for (int i = 1; i <= 6; ++i)
        lines << QByteArray("rec-") + QByteArray::number(i) + QByteArray(38, 'A' + i);
    update(device, lines, c.strays, 60000);

    EXPECT_FALSE(session->snapshot().updating);
    if (c.complete) {
        EXPECT_EQ(events.completed, 1);
        EXPECT_EQ(events.slipped, 0);
        EXPECT_EQ(device.acknowledged, device.expected);
        EXPECT_EQ(device.unexpected, 0);
    } else {
        EXPECT_EQ(events.completed, 0) << "complete with " << device.acknowledged.size() << " of 6 acknowledged";
        EXPECT_EQ(events.slipped, 1);
        EXPECT_EQ(events.surplus, 1);
    }
    // Nothing before the first line was taken for a refusal: no empty copy ever went out.
    for (const QByteArray& written : serial->writes)
        EXPECT_FALSE(written.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, StrayAnswers,
    ::testing::Values(
        // Taken for a refusal of line 5, the stray makes the device's answer to the resend accept
        // line 6 unseen; line 6's own refusal is then one answer more than the copies.
        StrayCase{"stray_during_line_5_then_the_last_refused", 0, {{5, 1}}, {6}, {}, 2, false},
        StrayCase{"stray_during_line_5", 0, {{5, 1}}, {}, {}, 2, false},
        StrayCase{"ready_just_after_the_first_line", 0, {{1, 1}}, {}, {}, 2, false},
        // After every line is in, before the end's silence has passed.
        StrayCase{"stray_after_the_last_line", 0, {{6, 500}}, {}, {}, 2, false},
        StrayCase{"a_line_answered_twice", 0, {}, {}, {3}, 2, false},
        // In the start delay no copy is outstanding: a banner or a "ready" answers nothing.
        StrayCase{"ready_in_the_start_delay", 0, {{0, 50}, {0, 1990}}, {}, {}, 2, true},
        StrayCase{"ready_in_the_start_delay_on_a_real_line", 9600, {{0, 50}}, {}, {}, 2, true},
        // On a line of a real rate, a stray while the copy is still on the wire answers nothing.
        StrayCase{"real_line_stray_while_line_3_is_on_the_wire", 9600, {{3, 10}, {5, 30}}, {}, {}, 2, true},
        StrayCase{"real_line_19200_stray_while_line_2_is_on_the_wire", 19200, {{2, 5}}, {6}, {}, 2, true},
        // Once the copy could have arrived the stray may be its answer: taken for a refusal. When
        // the device's own answer then comes before the resend could have arrived, it answers
        // nothing and the pairing holds; when it comes later, the slip is seen.
        StrayCase{"real_line_stray_after_line_3_arrived_answer_before_the_resend", 9600, {{3, 60}}, {}, {}, 40, true},
        StrayCase{"real_line_stray_after_line_3_arrived_answer_after_the_resend", 9600, {{3, 60}}, {}, {}, 100, false},
        StrayCase{"real_line_no_strays", 9600, {}, {2}, {}, 2, true}),
    [](const auto& info) { return std::string(info.param.scenario); });

// A port that says it has a rate its line does not keep: the first ACK sooner than the wire allows
// costs one resend and its silence, once; then answers pair as on a pty, and every line is in.
TEST_F(AnswerPairing, AnAdapterFasterThanItsRateCostsOneResendOnceAndCompletes)
{
    serial->lineRate = 9600;
    deviceIgnoresTheRate = true;
    PacedDevice device;
    QList<QByteArray> lines;
    for (int i = 1; i <= 6; ++i)
        lines << QByteArray("rec-") + QByteArray::number(i) + QByteArray(38, 'A' + i);
    const std::int64_t took = update(device, lines, {}, 60000);
    EXPECT_EQ(events.completed, 1);
    EXPECT_EQ(events.slipped, 0);
    EXPECT_EQ(events.ignored, 1);
    EXPECT_EQ(device.acknowledged, device.expected);
    // Start delay, the resend second, then the silence of the resend's copy and the end's: the
    // device seemed to take a second over the first copy, so each is twice that and a margin.
    EXPECT_LE(took, 2000 + 1000 + 2 * (2 * (1000 + 2) + 100) + 6 * 3 + 10);
}

TEST_F(AnswerPairing, TheEndWaitsASecondOfSilenceAndAStrayInItIsASlip)
{
    PacedDevice device;
    update(device, {"rec-A", "rec-B"}, {{2, 900}}, 60000);
    EXPECT_EQ(events.completed, 0);
    EXPECT_EQ(events.slipped, 1);
    // Two copies written; their two answers and the stray.
    EXPECT_EQ(events.slippedCounts, "3 to 2");
}

TEST_F(AnswerPairing, AnsweredAtOnceEachLineFollowsOneMillisecondAfterItsAccept)
{
    PacedDevice device;
    const std::int64_t took = update(device, {"rec-A", "rec-B", "rec-C", "rec-D"});
    // Start delay, then each line's 2 ms and 1 ms from each accept to the next line and the end,
    // and the end's second of silence: the answers add up to the copies.
    EXPECT_EQ(took, 2000 + 4 * (2 + 1) + 1000);
    ASSERT_EQ(wire.writtenAt.size(), 4u);
    for (size_t i = 1; i < wire.writtenAt.size(); ++i)
        EXPECT_EQ(wire.writtenAt[i] - wire.writtenAt[i - 1], 3);
}

TEST_F(AnswerPairing, ALostCopyCostsAboutThreeSecondsOnceAndLaterLinesKeepTheirPace)
{
    PacedDevice device;
    wire.lose(2);
    const std::int64_t took = update(device, {"rec-A", "rec-B", "rec-C", "rec-D"});
    EXPECT_EQ(device.acknowledged, device.expected);
    // Line 2 waits one resend second; the answer to its resend leaves one copy unanswered, whose
    // silence costs about two seconds more (twice the time the device seemed to take over that
    // answer, as a device's time may vary that much, and a margin); then the pace is back to 1 ms.
    // The end waits out that silence once more before it is complete.
    EXPECT_LE(took, 2000 + 4 * (2 + 1) + 1000 + 2 * (2 * (1000 + 2) + 100));
    ASSERT_GE(wire.writtenAt.size(), 4u);
    const size_t n = wire.writtenAt.size();
    EXPECT_EQ(wire.writtenAt[n - 1] - wire.writtenAt[n - 2], 3);
}

} // namespace
} // namespace tovrel::testing
