// The link on the engine alone: listing and opening ports, the receive path in and out of an
// update, and a port that goes away.
#include "EngineFixture.h"

namespace tovrel::testing {
namespace {

// ACK (0x06) and XON (0x11) in one chunk: a whole answer, since the XON ends the gathering and the
// ACK in front of it accepts the line.
const QByteArray kAckXon("\x06\x11", 2);

using EngineLink = EngineFixture;

TEST_F(EngineLink, ListIsReadAgainBeforeEveryPassAndEndsWhereAPortWent)
{
    system.add(QStringLiteral("ttyUSB0"));
    system.add(QStringLiteral("ttyUSB1"));
    // The first pass is told of one port, the second of three while only two exist. A count read
    // once would miss ttyUSB1, and trusting the three would run past the end of the list, so two
    // ports must come back.
    system.countSequence = {1, 3};   // one port at first, then a count that says one too many
    const std::vector<SerialPort> ports = link->listPorts();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[1].Name, "ttyUSB1");
}

TEST_F(EngineLink, OnlyTheOnePortThatLooksLikeTheDeviceIsConnectedToAtStart)
{
    EXPECT_FALSE(Link::portToConnectAtStart({}));
    const auto lone = Link::portToConnectAtStart({{QStringLiteral("ttyUSB0"), QStringLiteral("/dev/ttyUSB0")}});
    ASSERT_TRUE(lone);
    EXPECT_EQ(lone->Path, "/dev/ttyUSB0");
    EXPECT_FALSE(Link::portToConnectAtStart({{QStringLiteral("ttyS0"), QStringLiteral("/dev/ttyS0")}}));
    // Two adapters leave a choice open, so neither is taken, not even the first.
    EXPECT_FALSE(Link::portToConnectAtStart({{QStringLiteral("ttyUSB0"), QStringLiteral("/dev/ttyUSB0")},
                                             {QStringLiteral("ttyUSB1"), QStringLiteral("/dev/ttyUSB1")}}));
    // A built-in port beside the one adapter is no choice to make.
    const auto beside = Link::portToConnectAtStart({{QStringLiteral("ttyS0"), QStringLiteral("/dev/ttyS0")},
                                                    {QStringLiteral("ttyUSB0"), QStringLiteral("/dev/ttyUSB0")}});
    ASSERT_TRUE(beside);
    EXPECT_EQ(beside->Path, "/dev/ttyUSB0");
    EXPECT_FALSE(Link::portToConnectAtStart({{QStringLiteral("ttyS0"), QStringLiteral("/dev/ttyS0")},
                                             {QStringLiteral("ttyS1"), QStringLiteral("/dev/ttyS1")}}));
}

TEST_F(EngineLink, OpenSetsTheDeviceLineAndTakesWhatWaitedOutOfTheDataPath)
{
    system.add(QStringLiteral("ttyUSB0"));
    // All four settings start out different from what the test expects, so each expectation below
    // can hold only if opening the port set that value.
    serial->line = LineSettings{1200, 7, LineSettings::Parity::Odd, LineSettings::StopBits::Two};
    // These bytes are there before the port opens. They end in CR, so on the data path they would
    // come out as a data line; they must land in the received answer instead.
    serial->waiting = QByteArrayLiteral("boot banner\r");
    ASSERT_TRUE(link->connectPath(QStringLiteral("/dev/ttyUSB0")));
    EXPECT_EQ(serial->line.baud, 115200);
    EXPECT_EQ(serial->line.dataBits, 8);
    EXPECT_EQ(serial->line.parity, LineSettings::Parity::None);
    EXPECT_EQ(serial->line.stopBits, LineSettings::StopBits::One);
    EXPECT_EQ(job->snapshot().received.answer, QByteArrayLiteral("boot banner\r"));
    clock.advance(200);
    EXPECT_TRUE(events.dataLines.isEmpty());
}

TEST_F(EngineLink, AFailedConnectKeepsTheWorkingLine)
{
    connect(QStringLiteral("ttyUSB0"));
    system.add(QStringLiteral("ttyUSB1"));
    // The second port is listed but refuses to open. The same serial object serves both attempts,
    // so it must still be on ttyUSB0 afterwards while the error code tells of the failed one.
    serial->failingPaths.insert(QStringLiteral("/dev/ttyUSB1"), kSerialDeviceBusy);
    EXPECT_FALSE(link->connectPath(QStringLiteral("/dev/ttyUSB1")));
    EXPECT_TRUE(serial->IsOpen());
    ASSERT_TRUE(serial->serialPort());
    EXPECT_EQ(serial->serialPort()->Name, "ttyUSB0");
    EXPECT_EQ(serial->LastErrorCode(), kSerialDeviceBusy);
}

TEST_F(EngineLink, InAnUpdateBytesGatherUntilXonAndAreNeverADataLine)
{
    start("a\n;\n");
    serial->feed("\x06");
    EXPECT_EQ(job->snapshot().received.gathered, QByteArray("\x06"));
    // The XON, "tail" and a CR make six bytes. Outside an update that CR would make the chunk a
    // data line, so this shows that the update alone decides where the bytes go.
    serial->feed(QByteArray("\x11tail\r", 6));
    // Handed over whole, then everything (the bytes after XON too) is gone.
    EXPECT_TRUE(job->snapshot().received.gathered.isEmpty());
    EXPECT_TRUE(job->snapshot().received.answer.isEmpty());
    clock.advance(100);
    EXPECT_TRUE(events.dataLines.isEmpty());
    EXPECT_FALSE(job->snapshot().received.showingData);
    // One light change for each of the two chunks fed, whatever became of their bytes.
    EXPECT_EQ(events.lightChanges, 2);
}

TEST_F(EngineLink, FloodWithoutXonStaysBoundedAndKeepsAnEarlierAck)
{
    start("a\n;\n");
    serial->feed("\x06");
    const QByteArray junk(256 * 1024, '~');
    // 40 chunks of 256 KiB are 10 MiB, five times the bound checked below, so gathered bytes must
    // be dropped on the way. The junk holds neither ACK nor XON, so the ACK found afterwards can
    // only be the one fed first.
    for (int i = 0; i < 40; ++i)
        serial->feed(junk);
    EXPECT_LE(job->snapshot().received.gathered.size(), 2 * 1024 * 1024);
    EXPECT_TRUE(job->snapshot().received.gathered.contains('\x06'));
    // The ACK still counts when the XON finally comes.
    clock.advance(2000);
    serial->feed("\x11");
    EXPECT_EQ(events.accepted, 1);
}

TEST_F(EngineLink, OutsideAnUpdateAChunkWithCrIsADataLine50msLaterAndOneWaitingDropsTheNext)
{
    connect();
    serial->feed("T=21.5\rH=40\r");
    EXPECT_TRUE(job->snapshot().received.showingData);
    // The first chunk came at 0 ms and the second at 20 ms, while the first still waits. 29 ms
    // more make 49, one short of the delay; the next millisecond hands the first over, both its
    // CRs in one data line.
    clock.advance(20);
    serial->feed("second\r");
    clock.advance(29);
    EXPECT_TRUE(events.dataLines.isEmpty());
    clock.advance(1);
    EXPECT_EQ(events.dataLines, (QList<QByteArray>{"T=21.5\rH=40\r"}));
    clock.advance(500);
    // Half a second later there is still one line, so the second chunk was dropped and not merely
    // delayed. It counted as a light change all the same.
    EXPECT_EQ(events.dataLines.size(), 1);
    EXPECT_EQ(events.lightChanges, 2);
}

TEST_F(EngineLink, APortLostDuringAnUpdateStopsItAndSaysWhere)
{
    start("a\nb\nc\n;\n");
    clock.advance(2000);
    serial->feed(kAckXon);
    clock.advance(1);   // line 2 in flight
    // Taken before the unplugging, so that the same count ten seconds later proves no line was
    // sent or repeated after the loss.
    const size_t writes = serial->writes.size();
    serial->unplug();
    // The end mark is no line of the update: four rows in the file, three to send.
    EXPECT_EQ(events.lost, QStringList{"ttyUSB0 during 2 of 3"});
    EXPECT_EQ(events.stopped, 1);
    EXPECT_FALSE(session->snapshot().updating);
    clock.advance(10000);
    EXPECT_EQ(serial->writes.size(), writes);
}

struct Appeared : EngineEvents {
    int times = 0;
    void portsAppeared() override { ++times; }
};

TEST_F(EngineLink, WatchingForPortsTellsOnceWhenOneIsListed)
{
    Appeared appeared;
    // This takes the place of the fixture's own observer on the link, so only this one hears of
    // ports.
    link->setObserver(&appeared);
    link->watchForPorts(true);
    clock.advance(5000);
    EXPECT_EQ(appeared.times, 0);
    system.add(QStringLiteral("ttyUSB0"));
    clock.advance(1000);
    EXPECT_EQ(appeared.times, 1);
    // The watch ends itself once it has told of a port, which is why the count stays at one
    // although the port remains listed.
    EXPECT_FALSE(link->watchingForPorts());
    clock.advance(5000);
    EXPECT_EQ(appeared.times, 1);
}

TEST_F(EngineLink, APortLostOutsideAnUpdateIsSaidSo)
{
    connect();
    serial->unplug();
    EXPECT_EQ(events.lost, QStringList{"ttyUSB0 idle"});
    EXPECT_EQ(events.stopped, 0);
    EXPECT_FALSE(serial->IsOpen());
}

// The command line looks whether a port that erred has hung up: the error reaches the face, and
// the update goes on where the port stays open.
TEST_F(EngineLink, APortErrorIsToldAndLeavesTheUpdateGoing)
{
    start("a\n;\n");
    serial->raiseError();
    EXPECT_EQ(events.portErrors, 1);
    EXPECT_TRUE(events.lost.isEmpty());
    EXPECT_TRUE(session->snapshot().updating);
    // Time enough for the first line to go out, which proves the update is really running and does
    // not just say so.
    clock.advance(2000);
    EXPECT_EQ(serial->writes.back(), "a\r");
}

} // namespace
} // namespace tovrel::testing
