// The update session on the engine alone: the start command and delay, pacing, resends, the end
// mark, and what happens after.
#include "EngineFixture.h"
#include "fakes/ScriptedDevice.h"

#include <functional>

namespace tovrel::testing {
namespace {

const QByteArray kStart("RRMR\x05", 5);
const QByteArray kAckXon("\x06\x11", 2);
const QByteArray kXon("\x11", 1);
const QByteArray kAck("\x06", 1);

class Session : public EngineFixture {
protected:
    // Plays the scripted device until the update ends.
    void runDevice(const ScriptedDevice::Script& answer, int maxMs = 20000)
    {
        device.run(answer, [this] { return session->snapshot().updating; }, maxMs);
    }

    ScriptedDevice device{clock, *serial};
};

TEST_F(Session, EveryLineIsFlushedThenWrittenInOneWriteAndTheStartIsNot)
{
    start("a\nb\n;\n");
    runDevice([](const QByteArray&, int) { return kAckXon; });
    EXPECT_EQ(serial->events.mid(1),
              (QStringList{"write 52524d5205", "flush", "write 610d", "flush", "write 620d"}));
    EXPECT_EQ(events.completed, 1);
    EXPECT_EQ(events.completedLines, 2);
}

TEST_F(Session, FirstLineWaitsTwoSecondsAndNextComesAtOnceAfterAccept)
{
    start("a\nb\n;\n");
    clock.advance(1999);
    EXPECT_EQ(serial->writes.size(), 1u);
    clock.advance(1);
    ASSERT_EQ(serial->writes.size(), 2u);
    EXPECT_EQ(serial->writes.back(), "a\r");
    EXPECT_TRUE(session->snapshot().resendTimer.enabled);
    EXPECT_FALSE(session->snapshot().nextLineTimer.enabled);

    serial->feed(kAckXon);
    // The resend countdown is off before the next line is paced.
    EXPECT_FALSE(session->snapshot().resendTimer.enabled);
    EXPECT_TRUE(session->snapshot().nextLineTimer.enabled);
    EXPECT_EQ(session->snapshot().nextLineTimer.periodMs, 1);
    clock.advance(1);
    EXPECT_EQ(serial->writes.back(), "b\r");
}

TEST_F(Session, SilentDeviceGetsTheSameLineEverySecondWithoutEnd)
{
    start("a\n;\n");
    clock.advance(2000);
    clock.advance(999);
    EXPECT_EQ(serial->writes.size(), 2u);
    clock.advance(1);
    EXPECT_EQ(serial->writes.size(), 3u);
    clock.advance(10000);
    EXPECT_EQ(serial->writes.size(), 13u);
    for (size_t i = 1; i < serial->writes.size(); ++i)
        EXPECT_EQ(serial->writes[i], "a\r");
    EXPECT_EQ(session->snapshot().row, 1);
    EXPECT_TRUE(session->snapshot().updating);
}

// The start delay is the device's: a silent device's time without progress runs from the first line.
TEST_F(Session, TimeWithoutProgressCountsFromTheFirstLine)
{
    start("a\n;\n");
    clock.advance(2000);
    ASSERT_EQ(serial->writes.back(), "a\r");
    EXPECT_EQ(session->snapshot().msWithoutProgress, 0);
    clock.advance(1500);
    EXPECT_EQ(session->snapshot().msWithoutProgress, 1500);
}

TEST_F(Session, RejectedLineGoesAgainAtOnceWithAFreshCountdown)
{
    start("a\n;\n");
    clock.advance(2000);
    clock.advance(600);
    serial->feed(kXon);
    EXPECT_EQ(serial->writes.back(), "a\r");
    EXPECT_EQ(serial->writes.size(), 3u);
    clock.advance(999);
    EXPECT_EQ(serial->writes.size(), 3u);
    clock.advance(1);
    EXPECT_EQ(serial->writes.size(), 4u);
}

TEST_F(Session, AnswerSplitAcrossChunksIsAccepted)
{
    start("a\nb\n;\n");
    runDevice([&](const QByteArray&, int) {
        serial->feed(kAck);
        return kXon;
    });
    EXPECT_EQ(device.received, (QList<QByteArray>{"a\r", "b\r"}));
}

// A device that says something of its own before its answer, in the same write: the answer still
// accepts the line, and nothing is sent again.
TEST_F(Session, BytesBeforeTheAckInOneWriteStillAcceptTheLine)
{
    start("a\nb\n;\n");
    runDevice([](const QByteArray&, int) { return QByteArray("?#\x06\x11", 4); });
    EXPECT_EQ(device.received, (QList<QByteArray>{"a\r", "b\r"}));
    EXPECT_EQ(events.refused, 0);
    EXPECT_EQ(events.completed, 1);
}

TEST_F(Session, XonBeforeAckResendsAndTheLateAckJoinsTheNextAnswer)
{
    start("a\nb\n;\n");
    clock.advance(2000);
    serial->feed(kXon);   // answer to "a" without ACK: "a" again at once
    EXPECT_EQ(serial->writes.back(), "a\r");
    serial->feed(kAck);   // the late ACK waits for an XON
    EXPECT_EQ(job->snapshot().received.gathered, kAck);
    serial->feed(kXon);   // XON alone now completes an accepting answer
    clock.advance(1);
    EXPECT_EQ(serial->writes.back(), "b\r");
}

TEST_F(Session, DoubledAnswerAcceptsTheFollowingLine)
{
    start("a\nb\nc\n;\n");
    clock.advance(2000);
    serial->feed(kAckXon);   // a
    clock.advance(1);
    EXPECT_EQ(serial->writes.back(), "b\r");
    serial->feed(kAckXon);   // the second copy of a's answer is taken for b
    clock.advance(1);
    EXPECT_EQ(serial->writes.back(), "c\r");
    EXPECT_EQ(session->snapshot().row, 3);
}

struct EndCase {
    const char* scenario;
    QByteArray file;
    QList<QByteArray> sent;
};

class SessionEnds : public Session, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SessionEnds, StopsAtTheFirstLineWithASemicolon)
{
    start(GetParam().file);
    runDevice([](const QByteArray&, int) { return kAckXon; });
    EXPECT_EQ(device.received, GetParam().sent);
    EXPECT_EQ(events.completed, 1);
    EXPECT_FALSE(session->snapshot().updating);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SessionEnds,
    ::testing::Values(EndCase{"mark_mid_file", "a\nb;c\nd\n", {"a\r"}},
                      EndCase{"quote_semicolon", "a\nx';\nd\n", {"a\r"}},
                      // A quote alone, last on its line or before anything but the mark, ends nothing.
                      EndCase{"quotes_without_the_mark", "a'\n'b\nc''d\n';\n", {"a'\r", "'b\r", "c''d\r"}},
                      EndCase{"mark_at_end_of_line", "a\nb\n:00000001FF;\n", {"a\r", "b\r"}},
                      EndCase{"no_mark_at_all", "a\nb\n", {"a\r", "b\r"}},
                      EndCase{"empty_line_is_a_lone_cr", "\n;\n", {"\r"}},
                      // A HEX file's blank lines (CR CR LF) and final Ctrl-Z carry nothing: never sent.
                      EndCase{"hex_records_only", "\r\n:0100000055AA\r\r\n:00000001FF\r\r\n\x1A",
                              {":0100000055AA\r", ":00000001FF\r"}}),
    [](const auto& info) { return std::string(info.param.scenario); });

TEST_F(Session, AfterCompletionAnswersAreDeviceDataAndNothingIsResent)
{
    start("a\n;\n");
    runDevice([](const QByteArray&, int) { return kAckXon; });
    ASSERT_FALSE(session->snapshot().updating);
    const size_t writes = serial->writes.size();
    serial->feed("\x06\x11status\r");
    clock.advance(5000);
    EXPECT_EQ(serial->writes.size(), writes);
    ASSERT_EQ(events.dataLines.size(), 1);
    EXPECT_EQ(events.dataLines.front(), QByteArray("\x06\x11status\r"));
}

TEST_F(Session, NakToTheStartCommandWritesNothing)
{
    start("a\n;\n");
    serial->feed(kXon);
    EXPECT_EQ(serial->takeWritten(), kStart);
    clock.advance(1000);
    EXPECT_EQ(serial->takeWritten(), QByteArray());   // the resend timer has no line yet
    clock.advance(1000);
    EXPECT_EQ(serial->takeWritten(), "a\r");
    EXPECT_TRUE(session->snapshot().updating);
}

TEST_F(Session, StopEndsTheUpdateWhereItStandsAndNothingMoreGoesOut)
{
    start("a\nb\n;\n");
    clock.advance(2000);
    session->stop();
    const size_t writes = serial->writes.size();
    // The answer to the line in flight must not pace the next one out.
    serial->feed(kAckXon);
    clock.advance(10000);
    EXPECT_EQ(serial->writes.size(), writes);
    EXPECT_EQ(events.stopped, 1);
    EXPECT_EQ(events.completed, 0);
}

// ---- A line still going out on a slow line is not queued again -----------------------------

struct ResendCase {
    const char* scenario;
    // What makes the session want to send the line in flight again.
    std::function<void(VirtualClock&, FakeSerial&)> resendDue;
    // How often it comes due while the copy is queued: a refusal answers the copy once (a second
    // would be one answer more than the copies written).
    int timesDue;
    // Copies still unanswered at the end.
    int unanswered;
};

class ResendBehindQueuedCopy : public Session, public ::testing::WithParamInterface<ResendCase> {};

TEST_P(ResendBehindQueuedCopy, WaitsUntilTheCopyHasGoneOut)
{
    serial->holdOutput = true;
    start("line\nnext\n;\n");
    clock.advance(2000);
    ASSERT_EQ(serial->writes.back(), "line\r");
    const size_t oneCopy = serial->writes.size();

    // Bounded: however often it comes due, one copy of the line waits in the queue.
    for (int i = 0; i < GetParam().timesDue; ++i)
        GetParam().resendDue(clock, *serial);
    EXPECT_EQ(serial->writes.size(), oneCopy);
    EXPECT_TRUE(session->snapshot().resendTimer.enabled);
    EXPECT_TRUE(session->snapshot().updating);

    // Out on the wire: the next resend goes as usual, and again only one.
    serial->drainOutput();
    clock.advance(1000);
    clock.advance(1000);
    EXPECT_EQ(serial->writes.size(), oneCopy + 1);
    EXPECT_EQ(serial->writes.back(), "line\r");

    // A new line is never held back by what is still queued (every copy answered here: an
    // unanswered one would hold it until its answer or silence).
    for (int i = 0; i < GetParam().unanswered; ++i)
        serial->feed(kAckXon);
    clock.advance(1);
    EXPECT_EQ(serial->writes.back(), "next\r");
}

INSTANTIATE_TEST_SUITE_P(
    Triggers, ResendBehindQueuedCopy,
    ::testing::Values(ResendCase{"second_of_silence", [](VirtualClock& c, FakeSerial&) { c.advance(1000); }, 20, 2},
                      ResendCase{"xon_without_ack", [](VirtualClock&, FakeSerial& s) { s.feed(kXon); }, 1, 1}),
    [](const auto& info) { return std::string(info.param.scenario); });

TEST_F(Session, CountdownRestartsWhenAResendIsHeldBack)
{
    serial->holdOutput = true;
    start("a\n;\n");
    clock.advance(2000 + 1000);   // held back: the line is still queued
    serial->drainOutput();
    clock.advance(999);
    EXPECT_EQ(serial->writes.size(), 2u);
    clock.advance(1);
    EXPECT_EQ(serial->writes.size(), 3u);
}

// A session made for a loaded file waits for its start: its timers' design state writes nothing.
TEST_F(Session, UnstartedSessionWritesNothingHoweverLongItWaits)
{
    connect();
    QString error;
    ASSERT_TRUE(file.load(writeFile(QStringLiteral("fw.hex"), "a\nb\n;\n"), &error)) << error.toStdString();
    clock.advance(10000);
    EXPECT_TRUE(serial->writes.empty());
    EXPECT_EQ(events.completed, 0);
    const UpdateSession::Snapshot now = session->snapshot();
    EXPECT_FALSE(now.updating);
    EXPECT_EQ(now.row, 0);
    EXPECT_FALSE(now.nextLineTimer.enabled);
}

// What a face reads while the device refuses once, stays silent once and accepts the rest.
TEST_F(Session, SnapshotCountsAcceptedLinesResendsAndTheLineInFlight)
{
    start("a\nb\nc\n;\n");
    UpdateSession::Snapshot now = session->snapshot();
    EXPECT_TRUE(now.updating);
    EXPECT_EQ(now.lines, 3);
    EXPECT_TRUE(now.lineInFlight.isEmpty());

    clock.advance(2000);
    serial->feed(kXon);   // "a" refused: written again at once
    now = session->snapshot();
    EXPECT_EQ(now.row, 1);
    EXPECT_EQ(now.lineInFlight, QByteArray("a\r"));
    EXPECT_EQ(now.refusedCopies, 1);
    EXPECT_EQ(now.resent, 1);
    EXPECT_EQ(now.accepted, 0);

    serial->feed(kAckXon);
    clock.advance(1);   // "b" goes; the device stays silent a second
    clock.advance(1000);
    now = session->snapshot();
    EXPECT_EQ(now.lineInFlight, QByteArray("b\r"));
    EXPECT_EQ(now.row, 2);
    EXPECT_EQ(now.accepted, 1);
    EXPECT_EQ(now.resent, 2);
    EXPECT_EQ(now.refusedCopies, 0);
    EXPECT_EQ(now.msWithoutProgress, 1001);
    EXPECT_EQ(serial->writes,
              (std::vector<QByteArray>{kStart, "a\r", "a\r", "b\r", "b\r"}));
}

} // namespace
} // namespace tovrel::testing
