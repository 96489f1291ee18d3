#include "fakes/WindowFixture.h"
#include "ui/Listbox.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <functional>

namespace tovrel::testing {
namespace {

const QByteArray kStart("RRMR\x05", 5);
const QByteArray kAckXon("\x06\x11", 2);
const QByteArray kXon("\x11", 1);
const QByteArray kAck("\x06", 1);

class Transfer : public WindowFixture {
protected:
    // Connects, loads the file and presses Update.
    Window1& start(const QByteArray& file)
    {
        Window1& w = openConnected();
        load(writeFile(QStringLiteral("fw.hex"), file));
        EXPECT_TRUE(w.btnUpdate->isEnabled());
        w.btnUpdate->click();
        return w;
    }

    // Plays a device: after every millisecond, each new line written gets answer(line, n), n
    // counting the lines received so far, resends included. Stops when the update completes.
    void runDevice(const std::function<QByteArray(const QByteArray&, int)>& answer, int maxMs = 20000)
    {
        for (int ms = 0; ms < maxMs && window->FLASHUPDATE; ++ms) {
            clock.advance(1);
            for (; m_seen < serial->writes.size(); ++m_seen) {
                const QByteArray& w = serial->writes[m_seen];
                if (w == kStart)
                    continue;
                received << w;
                const QByteArray reply = answer(w, static_cast<int>(received.size()));
                if (!reply.isEmpty())
                    serial->feed(reply);
            }
        }
    }

    // Two ports, the second picked and connected by hand, so that Connect stays available.
    Window1& startAfterManualConnect(const QByteArray& file)
    {
        system.add(QStringLiteral("ttyUSB0"));
        system.add(QStringLiteral("ttyUSB1"));
        Window1& w = open();
        w.PUPorts->setCurrentIndex(1);
        w.btnConnect->click();
        load(writeFile(QStringLiteral("one.hex"), file));
        w.btnUpdate->click();
        return w;
    }

    QList<QByteArray> received;

private:
    size_t m_seen = 0;
};

TEST_F(Transfer, WholeFileGoesOutLineByLineThenCompletes)
{
    // Plain text (no record first): its empty line goes out as a lone CR.
    Window1& w = start("10A\r\n\r\n10B\r\n:00000001FF;\r\n:AFTER\r\n");
    EXPECT_EQ(serial->writes.front(), kStart);
    EXPECT_TRUE(w.FLASHUPDATE);
    EXPECT_TRUE(w.ProgressBar1->isVisibleTo(&w));
    EXPECT_FALSE(w.btnUpdate->isEnabled());
    EXPECT_FALSE(w.cmdBrowse->isEnabled());

    int lastProgress = -1;
    runDevice([&](const QByteArray&, int) {
        lastProgress = w.ProgressBar1->value();
        return kAckXon;
    });

    EXPECT_EQ(received, (QList<QByteArray>{"10A\r", "\r", "10B\r"}));
    EXPECT_EQ(lastProgress, 3);
    // Lines after the end mark are counted though never sent: the bar is hidden short of its end.
    EXPECT_EQ(w.ProgressBar1->maximum(), 4);
    EXPECT_EQ(w.lblInfo->text(), "Tovrel update complete!");
    EXPECT_FALSE(w.FLASHUPDATE);
    EXPECT_FALSE(w.btnUpdate->isEnabled());
    EXPECT_FALSE(w.cmdBrowse->isEnabled());
    EXPECT_FALSE(w.ProgressBar1->isVisibleTo(&w));
    EXPECT_EQ(w.Listbox1->ListCount(), 0);
    EXPECT_FALSE(w.Listbox1->isVisibleTo(&w));
    EXPECT_TRUE(serial->IsOpen());
    // The end mark stays where the update stopped.
    EXPECT_EQ(w.OutString, QByteArray(":00000001FF;\r"));
    EXPECT_EQ(w.SendFileRow, 3);
}

TEST_F(Transfer, EveryLineIsFlushedThenWrittenInOneWriteAndTheStartIsNot)
{
    start("a\nb\n;\n");
    runDevice([](const QByteArray&, int) { return kAckXon; });
    EXPECT_EQ(serial->events.mid(1),
              (QStringList{"write 52524d5205", "flush", "write 610d", "flush", "write 620d"}));
}

TEST_F(Transfer, FirstLineWaitsTwoSecondsAndNextComesAtOnceAfterAccept)
{
    Window1& w = start("a\nb\n;\n");
    clock.advance(1999);
    EXPECT_EQ(serial->writes.size(), 1u);
    clock.advance(1);
    ASSERT_EQ(serial->writes.size(), 2u);
    EXPECT_EQ(serial->writes.back(), "a\r");
    EXPECT_TRUE(w.TimerSendLine->Enabled());
    EXPECT_FALSE(w.TimerSendFile->Enabled());

    serial->feed(kAckXon);
    // The resend countdown is off before the next line is paced.
    EXPECT_FALSE(w.TimerSendLine->Enabled());
    EXPECT_TRUE(w.TimerSendFile->Enabled());
    EXPECT_EQ(w.TimerSendFile->Period(), 1);
    clock.advance(1);
    EXPECT_EQ(serial->writes.back(), "b\r");
}

TEST_F(Transfer, SilentDeviceGetsTheSameLineEverySecondWithoutEnd)
{
    Window1& w = start("a\n;\n");
    clock.advance(2000);
    clock.advance(999);
    EXPECT_EQ(serial->writes.size(), 2u);
    clock.advance(1);
    EXPECT_EQ(serial->writes.size(), 3u);
    clock.advance(10000);
    EXPECT_EQ(serial->writes.size(), 13u);
    for (size_t i = 1; i < serial->writes.size(); ++i)
        EXPECT_EQ(serial->writes[i], "a\r");
    EXPECT_EQ(w.ProgressBar1->value(), 1);
    EXPECT_TRUE(w.FLASHUPDATE);
    EXPECT_TRUE(desktop.messages.isEmpty());
}

TEST_F(Transfer, RejectedLineGoesAgainAtOnceWithAFreshCountdown)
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

TEST_F(Transfer, AnswerSplitAcrossChunksIsAccepted)
{
    start("a\nb\n;\n");
    runDevice([&](const QByteArray&, int) {
        serial->feed(kAck);
        return kXon;
    });
    EXPECT_EQ(received, (QList<QByteArray>{"a\r", "b\r"}));
}

TEST_F(Transfer, XonBeforeAckResendsAndTheLateAckJoinsTheNextAnswer)
{
    Window1& w = start("a\nb\n;\n");
    clock.advance(2000);
    serial->feed(kXon);   // answer to "a" without ACK: "a" again at once
    EXPECT_EQ(serial->writes.back(), "a\r");
    serial->feed(kAck);   // the late ACK waits for an XON
    EXPECT_EQ(w.inpkt, kAck);
    serial->feed(kXon);   // XON alone now completes an accepting answer
    clock.advance(1);
    EXPECT_EQ(serial->writes.back(), "b\r");
}

TEST_F(Transfer, DoubledAnswerAcceptsTheFollowingLine)
{
    Window1& w = start("a\nb\nc\n;\n");
    clock.advance(2000);
    serial->feed(kAckXon);   // a
    clock.advance(1);
    EXPECT_EQ(serial->writes.back(), "b\r");
    serial->feed(kAckXon);   // the second copy of a's answer is taken for b
    clock.advance(1);
    EXPECT_EQ(serial->writes.back(), "c\r");
    EXPECT_EQ(w.ProgressBar1->value(), 3);
}

struct EndCase {
    const char* scenario;
    QByteArray file;
    QList<QByteArray> sent;
};

class TransferEnds : public Transfer, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TransferEnds, StopsAtTheFirstLineWithASemicolon)
{
    Window1& w = start(GetParam().file);
    runDevice([](const QByteArray&, int) { return kAckXon; });
    EXPECT_EQ(received, GetParam().sent);
    EXPECT_EQ(w.lblInfo->text(), "Tovrel update complete!");
    EXPECT_FALSE(w.FLASHUPDATE);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TransferEnds,
    ::testing::Values(EndCase{"mark_mid_file", "a\nb;c\nd\n", {"a\r"}},
                      EndCase{"quote_semicolon", "a\nx';\nd\n", {"a\r"}},
                      EndCase{"mark_at_end_of_line", "a\nb\n:00000001FF;\n", {"a\r", "b\r"}},
                      EndCase{"no_mark_at_all", "a\nb\n", {"a\r", "b\r"}},
                      EndCase{"empty_line_is_a_lone_cr", "\n;\n", {"\r"}},
                      // A HEX file's blank lines (CR CR LF) and final Ctrl-Z carry nothing: never sent.
                      EndCase{"hex_records_only", "\r\n:0100000055AA\r\r\n:00000001FF\r\r\n\x1A",
                              {":0100000055AA\r", ":00000001FF\r"}}),
    [](const auto& info) { return std::string(info.param.scenario); });

TEST_F(Transfer, AfterCompletionAnswersAreDeviceDataAndNothingIsResent)
{
    Window1& w = start("a\n;\n");
    runDevice([](const QByteArray&, int) { return kAckXon; });
    ASSERT_FALSE(w.FLASHUPDATE);
    const size_t writes = serial->writes.size();
    serial->feed("\x06\x11status\r");
    clock.advance(5000);
    EXPECT_EQ(serial->writes.size(), writes);
    EXPECT_TRUE(w.lblData->text().endsWith("status"));
}

TEST_F(Transfer, LaterUpdateStartsAgainFromTheFirstRow)
{
    Window1& w = startAfterManualConnect("a\nb\n;\n");
    runDevice([](const QByteArray&, int) { return kAckXon; });
    ASSERT_EQ(w.lblInfo->text(), "Tovrel update complete!");

    w.btnConnect->click();   // reconnect makes Browse available again
    ASSERT_TRUE(w.cmdBrowse->isEnabled());
    load(writeFile(QStringLiteral("two.hex"), "x\ny\nz\n;\n"));
    w.btnUpdate->click();
    EXPECT_EQ(w.ProgressBar1->value(), 0);
    received.clear();
    runDevice([](const QByteArray&, int) { return kAckXon; });
    EXPECT_EQ(received, (QList<QByteArray>{"x\r", "y\r", "z\r"}));
}

TEST_F(Transfer, ConnectDuringAnUpdateDoesNotOpenBrowse)
{
    Window1& w = startAfterManualConnect("a\nb\n;\n");
    w.btnConnect->click();
    EXPECT_TRUE(serial->IsOpen());
    EXPECT_FALSE(w.cmdBrowse->isEnabled());
    EXPECT_FALSE(w.btnUpdate->isEnabled());
}

TEST_F(Transfer, NakToTheStartCommandWritesNothing)
{
    Window1& w = start("a\n;\n");
    serial->feed(kXon);
    EXPECT_EQ(serial->takeWritten(), kStart);
    clock.advance(1000);
    EXPECT_EQ(serial->takeWritten(), QByteArray());   // the resend timer has no line yet
    clock.advance(1000);
    EXPECT_EQ(serial->takeWritten(), "a\r");
    EXPECT_TRUE(w.FLASHUPDATE);
}

TEST_F(Transfer, CloseDuringAnUpdateSendsNoFurtherLine)
{
    Window1& w = start("a\nb\n;\n");
    w.show();
    clock.advance(2000);
    w.btnClose->click();
    const size_t writes = serial->writes.size();
    clock.advance(10000);
    EXPECT_EQ(serial->writes.size(), writes);
    EXPECT_FALSE(serial->IsOpen());
    EXPECT_EQ(serial->events.last(), "close");
}

TEST_F(Transfer, ClosedByItsFrameDuringAnUpdateTheWindowSendsNothingMore)
{
    Window1& w = start("a\nb\nc\n;\n");
    w.show();
    clock.advance(2000);
    w.close();
    const size_t writes = serial->writes.size();
    // The answer to the line in flight must not pace the next one out.
    serial->feed(kAckXon);
    clock.advance(10000);
    EXPECT_EQ(serial->writes.size(), writes);
    EXPECT_FALSE(serial->IsOpen());
}

// ---- A line still going out on a slow line is not queued again -----------------------------

struct ResendCase {
    const char* scenario;
    // What makes the window want to send the line in flight again.
    std::function<void(VirtualClock&, FakeSerial&)> resendDue;
};

class ResendBehindQueuedCopy : public Transfer, public ::testing::WithParamInterface<ResendCase> {};

TEST_P(ResendBehindQueuedCopy, WaitsUntilTheCopyHasGoneOut)
{
    serial->holdOutput = true;
    Window1& w = start("line\nnext\n;\n");
    clock.advance(2000);
    ASSERT_EQ(serial->writes.back(), "line\r");
    const size_t oneCopy = serial->writes.size();

    // Bounded: however often it comes due, one copy of the line waits in the queue.
    for (int i = 0; i < 20; ++i)
        GetParam().resendDue(clock, *serial);
    EXPECT_EQ(serial->writes.size(), oneCopy);
    EXPECT_TRUE(w.TimerSendLine->Enabled());

    // Out on the wire: the next resend goes as usual, and again only one.
    serial->drainOutput();
    GetParam().resendDue(clock, *serial);
    GetParam().resendDue(clock, *serial);
    EXPECT_EQ(serial->writes.size(), oneCopy + 1);
    EXPECT_EQ(serial->writes.back(), "line\r");

    // A new line is never held back by what is still queued (both copies answered here: an
    // unanswered one would hold it until its answer or silence).
    serial->feed(kAckXon);
    serial->feed(kAckXon);
    clock.advance(1);
    EXPECT_EQ(serial->writes.back(), "next\r");
}

INSTANTIATE_TEST_SUITE_P(
    Triggers, ResendBehindQueuedCopy,
    ::testing::Values(ResendCase{"second_of_silence", [](VirtualClock& c, FakeSerial&) { c.advance(1000); }},
                      ResendCase{"xon_without_ack", [](VirtualClock&, FakeSerial& s) { s.feed(kXon); }}),
    [](const auto& info) { return std::string(info.param.scenario); });

TEST_F(Transfer, CountdownRestartsWhenAResendIsHeldBack)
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

// ---- The update stays on the device it started on -------------------------------------------

TEST_F(Transfer, PortMenuAndConnectAreOffDuringAnUpdateAndComeBackAfter)
{
    Window1& w = startAfterManualConnect("a\nb\n;\n");
    EXPECT_FALSE(w.PUPorts->isEnabled());
    EXPECT_FALSE(w.btnConnect->isEnabled());
    clock.advance(2000);
    w.PUPorts->setCurrentIndex(2);
    w.btnConnect->click();
    EXPECT_EQ(serial->openCount, 1);
    ASSERT_TRUE(serial->serialPort().has_value());
    EXPECT_EQ(serial->serialPort()->Name, "ttyUSB0");

    runDevice([](const QByteArray&, int) { return kAckXon; });
    EXPECT_EQ(received, (QList<QByteArray>{"a\r", "b\r"}));
    EXPECT_TRUE(w.PUPorts->isEnabled());
    EXPECT_TRUE(w.btnConnect->isEnabled());
}

} // namespace
} // namespace tovrel::testing
