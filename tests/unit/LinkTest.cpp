/*
 * Takes the window from port discovery through connecting to showing received bytes, with fakes in
 * place of the port list, the serial port, the clock and the message boxes. Ports and failures are
 * set up on the fakes before the window opens or Connect is pressed, because those steps read them
 * at once. After that, fed bytes reach the window directly, while the data label changes once the
 * virtual clock has advanced. The tests then read the window's controls and what the fakes
 * recorded.
 */
#include "fakes/WindowFixture.h"
#include "link/PortNames.h"
#include "ui/Oval.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace tovrel::testing {
namespace {

// Compared whole with the label's text, so it has to match the window's wording character for
// character.
const QString kNotDetected =
    QStringLiteral("Tovrel not dectected. Check your computer's com port settings and try again.");

// ---- Discovery and auto-connect -------------------------------------------------------------

struct DiscoveryCase {
    const char* scenario;
    QStringList ports;
    // Makes the first port in the list refuse to open, so such a case needs at least one port.
    bool failOpen;
    bool popupEnabled;
    bool connectEnabled;
    // A row of the popup, where row 0 is the SELECT PORT prompt and the first port is row 1.
    int selected;
    bool browseEnabled;
    QString info;
    // Whether the port ends up open after discovery alone, with no button pressed.
    bool open;
};

class Discovery : public WindowFixture, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(Discovery, OutcomeFollowsTheNumberOfPorts)
{
    // A port is taken without asking when it is the one likely adapter: ttyUSB0 beside ttyS0
    // connects, while ttyUSB0 and ttyACM0 together leave the choice to the user.
    const DiscoveryCase& c = GetParam();
    for (const QString& name : c.ports)
        system.add(name);
    // The failure is keyed by the full device path, while the list shows the bare name. It must be
    // in place before open(), which already tries the port.
    if (c.failOpen)
        serial->failingPaths.insert(QStringLiteral("/dev/") + c.ports.first(), kSerialPermissionDenied);
    Window1& w = open();

    QStringList rows;
    for (int i = 0; i < w.PUPorts->count(); ++i)
        rows << w.PUPorts->itemText(i);
    // The prompt comes first and the ports follow in the order the system gave them, with unlikely
    // ones such as ttyS0 listed too.
    EXPECT_EQ(rows, QStringList{"SELECT PORT"} + c.ports);
    EXPECT_EQ(w.PUPorts->currentIndex(), c.selected);
    EXPECT_EQ(w.PUPorts->isEnabled(), c.popupEnabled);
    EXPECT_EQ(w.btnConnect->isEnabled(), c.connectEnabled);
    EXPECT_EQ(w.cmdBrowse->isEnabled(), c.browseEnabled);
    EXPECT_EQ(w.lblInfo->text(), c.info);
    EXPECT_EQ(serial->IsOpen(), c.open);
    // A failed automatic connect explains itself in the info label; the message box belongs to a
    // Connect the user pressed.
    EXPECT_TRUE(desktop.messages.isEmpty());
    // One attempt at most: a failing port is not tried again, and where the user has to choose,
    // nothing is opened.
    EXPECT_EQ(serial->openCount, c.open || c.failOpen ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, Discovery,
    ::testing::Values(
        DiscoveryCase{"none", {}, false, false, false, 0, false, kNotDetected, false},
        DiscoveryCase{"one", {"ttyUSB0"}, false, false, false, 0, true, "Connected to Tovrel on port: ttyUSB0", true},
        // A bench PC's built-in port is no Tovrel adapter: offered, not taken.
        DiscoveryCase{"one that does not look like the device", {"ttyS0"}, false, true, true, 1, false,
                      "One port was found, ttyS0, and it does not look like a Tovrel adapter. Press Connect to use "
                      "it anyway.",
                      false},
        // Never a dead end: the reason and its fix, and the port ready for another Connect.
        DiscoveryCase{"one that fails", {"usbserial-9"}, true, true, true, 1, false,
                      "Could not open port usbserial-9: permission denied. Add yourself to the dialout "
                      "group (sudo usermod -aG dialout $USER) and log in again, then press Connect.",
                      false},
        DiscoveryCase{"three", {"COM3", "usbserial-A1", "ttyS0"}, false, true, false, 0, false,
                      "Choose the device's port and press Connect.", false},
        // Most desktops and every virtual machine have a ttyS0: the one adapter beside it is taken.
        DiscoveryCase{"the adapter beside a built in port", {"ttyS0", "ttyUSB0"}, false, false, false, 0, true,
                      "Connected to Tovrel on port: ttyUSB0", true},
        DiscoveryCase{"two adapters beside a built in port", {"ttyS0", "ttyUSB0", "ttyACM0"}, false, true, false, 0,
                      false, "Choose the device's port and press Connect.", false}),
    [](const auto& info) {
        QString name = QString::fromLatin1(info.param.scenario);
        // GoogleTest takes only letters, digits and underscores in a parameter's name, so the
        // spaces in the scenarios are replaced.
        return name.replace(' ', '_').toStdString();
    });

// Discovery has already selected the port's row and enabled Connect, so the click needs no pick
// before it.
TEST_F(WindowFixture, ALonePortThatDoesNotLookLikeTheDeviceConnectsWhenConnectIsPressed)
{
    system.add(QStringLiteral("ttyS0"));
    Window1& w = open();
    w.btnConnect->click();
    EXPECT_TRUE(serial->IsOpen());
    ASSERT_TRUE(serial->serialPort());
    EXPECT_EQ(serial->serialPort()->Name, "ttyS0");
    EXPECT_TRUE(w.cmdBrowse->isEnabled());
    EXPECT_EQ(w.lblInfo->text(), "Connected to Tovrel on port: ttyS0");
}

TEST_F(WindowFixture, AutoConnectKeepsBytesWaitingAtOpenOutOfTheDisplay)
{
    system.add(QStringLiteral("ttyUSB0"));
    // Must be set before open(), since the automatic connect reads what is waiting as part of
    // opening.
    serial->waiting = QByteArrayLiteral("boot banner\r");
    Window1& w = open();
    EXPECT_EQ(w.inbuff(), QByteArrayLiteral("boot banner\r"));
    // Well past the 50 ms after which a received chunk is shown, so an empty label means that no
    // display was pending.
    clock.advance(200);
    EXPECT_TRUE(w.lblData->text().isEmpty());
}

TEST_F(WindowFixture, PortGoneDuringDiscoveryEndsTheList)
{
    system.add(QStringLiteral("ttyUSB0"));
    system.add(QStringLiteral("ttyUSB1"));
    system.countSequence = {3};   // the count still says three; the third port has gone
    Window1& w = open();
    // The prompt and the two ports that exist; the missing third adds no row. With two adapters
    // left, neither is opened.
    EXPECT_EQ(w.PUPorts->count(), 3);
    EXPECT_TRUE(w.PUPorts->isEnabled());
    EXPECT_EQ(serial->openCount, 0);
}

TEST_F(WindowFixture, CountIsReadAgainBeforeEveryPass)
{
    // One port at first; a second shows up while the list is made.
    system.add(QStringLiteral("ttyUSB0"));
    system.add(QStringLiteral("ttyUSB1"));
    // The first reading says one port, the next says two. A loop that kept the first reading would
    // list ttyUSB0 alone, and as a lone adapter it would be connected.
    system.countSequence = {1, 2};
    Window1& w = open();
    EXPECT_EQ(w.PUPorts->count(), 3);
    EXPECT_EQ(serial->openCount, 0);
    EXPECT_EQ(w.lblInfo->text(), "Choose the device's port and press Connect.");
}

// ---- Manual connect -------------------------------------------------------------------------

struct ConnectRule {
    const char* name;
    bool enables;
    // The path portPathFor must give, also for names that do not enable Connect: the two answers
    // are independent.
    const char* path;
};

class ConnectRules : public ::testing::TestWithParam<ConnectRule> {};

TEST_P(ConnectRules, NameDecidesConnectAndPath)
{
    const ConnectRule& r = GetParam();
    EXPECT_EQ(portNameEnablesConnect(QString::fromLatin1(r.name)), r.enables);
    EXPECT_EQ(portPathFor(QString::fromLatin1(r.name)), QString::fromLatin1(r.path));
}

// Case matters: COM3 enables Connect, com3 does not. usbserial may stand further in, as in
// tty.usbserial-14, but ttyUSB must begin the name, so myttyUSB0 is refused. Names holding COM are
// their own path, and the others get the /dev/cu. prefix. The prompt's own text must not enable
// Connect, as it is a row that can be picked.
INSTANTIATE_TEST_SUITE_P(
    Names, ConnectRules,
    ::testing::Values(ConnectRule{"COM3", true, "COM3"},
                      ConnectRule{"USB-COM-PORT", true, "USB-COM-PORT"},
                      ConnectRule{"usbserial-A1B2C3", true, "/dev/cu.usbserial-A1B2C3"},
                      ConnectRule{"tty.usbserial-14", true, "/dev/cu.tty.usbserial-14"},
                      ConnectRule{"ttyUSB0", true, "/dev/cu.ttyUSB0"},
                      ConnectRule{"ttyACM12", true, "/dev/cu.ttyACM12"},
                      ConnectRule{"Bluetooth-Incoming-Port", false, "/dev/cu.Bluetooth-Incoming-Port"},
                      ConnectRule{"com3", false, "/dev/cu.com3"},
                      ConnectRule{"USBSERIAL", false, "/dev/cu.USBSERIAL"},
                      ConnectRule{"ttyS0", false, "/dev/cu.ttyS0"},
                      ConnectRule{"myttyUSB0", false, "/dev/cu.myttyUSB0"},
                      ConnectRule{"SELECT PORT", false, "/dev/cu.SELECT PORT"}));

class ManualConnect : public WindowFixture {
protected:
    // Gives row 1 ttyS0, row 2 ttyUSB0 and row 3 COM3; the tests pick by these numbers. COM3 keeps
    // discovery from connecting by itself, since ttyUSB0 with only ttyS0 beside it would be taken
    // at once.
    Window1& openWithThreePorts()
    {
        system.add(QStringLiteral("ttyS0"));
        system.add(QStringLiteral("ttyUSB0"));
        system.add(QStringLiteral("COM3"));
        return open();
    }
};

TEST_F(ManualConnect, PickEnablesConnectOnlyForDevicePortsAndNeverDisablesIt)
{
    Window1& w = openWithThreePorts();
    w.PUPorts->setCurrentIndex(1);   // ttyS0
    EXPECT_FALSE(w.btnConnect->isEnabled());
    w.PUPorts->setCurrentIndex(2);   // ttyUSB0
    EXPECT_TRUE(w.btnConnect->isEnabled());
    // Going back to an unlikely port and then to the prompt leaves Connect enabled, so Connect can
    // be pressed with no port selected.
    w.PUPorts->setCurrentIndex(1);
    w.PUPorts->setCurrentIndex(0);
    EXPECT_TRUE(w.btnConnect->isEnabled());
}

TEST_F(ManualConnect, SuccessOpensWithLineSettingsAndEnablesBrowseOnly)
{
    Window1& w = openWithThreePorts();
    // Whatever the fake port was set to before, Connect sets the device's line.
    serial->line = LineSettings{1200, 5, LineSettings::Parity::Even, LineSettings::StopBits::One};
    w.PUPorts->setCurrentIndex(2);
    // Set before the click, because connecting takes the waiting bytes at once.
    serial->waiting = QByteArrayLiteral("stale\r");
    w.btnConnect->click();

    EXPECT_TRUE(serial->IsOpen());
    ASSERT_TRUE(serial->serialPort().has_value());
    EXPECT_EQ(serial->serialPort()->Name, "ttyUSB0");
    // Baud 14, Bits 3, Parity 0.
    EXPECT_EQ(w.Serial1->line.baud, 115200);
    EXPECT_EQ(w.Serial1->line.dataBits, 8);
    EXPECT_EQ(w.Serial1->line.parity, LineSettings::Parity::None);
    EXPECT_TRUE(w.cmdBrowse->isEnabled());
    // Connect and the popup stay usable after a success, which is what lets the user move to
    // another port.
    EXPECT_TRUE(w.btnConnect->isEnabled());
    EXPECT_TRUE(w.PUPorts->isEnabled());
    // The advice to choose a port gives way to the port taken.
    EXPECT_EQ(w.lblInfo->text(), "Connected to Tovrel on port: ttyUSB0");
    EXPECT_TRUE(desktop.messages.isEmpty());
    // What waited at the port is taken and never shown.
    EXPECT_EQ(w.inbuff(), QByteArrayLiteral("stale\r"));
    // Four times the display delay, so a chunk scheduled by connecting would have appeared by now.
    clock.advance(200);
    EXPECT_TRUE(w.lblData->text().isEmpty());
}

// Connect sets the rate, the parity and the data bits again; the stop bits stay as they were.
TEST_F(ManualConnect, ConnectLeavesTheStopBitsAsTheyWere)
{
    Window1& w = openWithThreePorts();
    // Starts from two stop bits so that a Connect which set one would show; the other three values
    // all differ from what Connect sets.
    serial->line = LineSettings{1200, 5, LineSettings::Parity::Even, LineSettings::StopBits::Two};
    w.PUPorts->setCurrentIndex(2);
    w.btnConnect->click();
    ASSERT_TRUE(serial->IsOpen());
    EXPECT_EQ(serial->line.baud, 115200);
    EXPECT_EQ(serial->line.dataBits, 8);
    EXPECT_EQ(serial->line.parity, LineSettings::Parity::None);
    EXPECT_EQ(serial->line.stopBits, LineSettings::StopBits::Two);
}

TEST_F(ManualConnect, ComPortIsLookedUpByItsBareName)
{
    Window1& w = openWithThreePorts();
    // Row 3 is COM3, whose path is the name itself with no folder before it.
    w.PUPorts->setCurrentIndex(3);
    w.btnConnect->click();
    ASSERT_TRUE(serial->serialPort().has_value());
    EXPECT_EQ(serial->serialPort()->Name, "COM3");
    EXPECT_TRUE(serial->IsOpen());
}

TEST_F(ManualConnect, FailureShowsTheErrorCodeAndChangesNothingElse)
{
    Window1& w = openWithThreePorts();
    // Keyed by /dev/ttyUSB0, the path the port is opened at, not the /dev/cu. form that
    // portPathFor gives for this name.
    serial->failingPaths.insert(QStringLiteral("/dev/ttyUSB0"), kSerialDeviceBusy);
    w.PUPorts->setCurrentIndex(2);
    w.btnConnect->click();
    // The first line carries the numeric code, here 4 for a busy device, and the text after the
    // blank line gives the cause and the remedy.
    EXPECT_EQ(desktop.messages, QStringList{"There is an issue with the com port error: 4\n\n"
                                            "Busy: held by another program. Close the other program that has the port open, "
                                            "then press Connect."});
    EXPECT_FALSE(serial->IsOpen());
    EXPECT_FALSE(w.cmdBrowse->isEnabled());
    // Still enabled, so the user can free the port and press Connect again.
    EXPECT_TRUE(w.btnConnect->isEnabled());
}

TEST_F(ManualConnect, BackOnSelectPortConnectFindsNoPortAndSaysSo)
{
    Window1& w = openWithThreePorts();
    w.PUPorts->setCurrentIndex(2);
    // The earlier pick enabled Connect and this one does not disable it; click() on a disabled
    // button would do nothing.
    w.PUPorts->setCurrentIndex(0);
    w.btnConnect->click();
    EXPECT_FALSE(serial->serialPort().has_value());
    EXPECT_EQ(desktop.messages, QStringList{"There is an issue with the com port error: 1\n\n"
                                            "No port chosen. Choose the device's serial port, then press Connect."});
    EXPECT_FALSE(w.cmdBrowse->isEnabled());
}

TEST_F(ManualConnect, SecondConnectRunsAgainAndMayMoveToAnotherPort)
{
    Window1& w = openWithThreePorts();
    w.PUPorts->setCurrentIndex(2);
    w.btnConnect->click();
    w.PUPorts->setCurrentIndex(3);
    w.btnConnect->click();
    // The second press opens again although the first port is still open; the port held afterwards
    // is the one picked last.
    EXPECT_EQ(serial->openCount, 2);
    EXPECT_EQ(serial->serialPort()->Name, "COM3");
    EXPECT_TRUE(serial->IsOpen());
}

// ---- Receive path ---------------------------------------------------------------------------

using ReceivePath = WindowFixture;

quint32 rgbOf(const Oval* oval)
{
    // QColor::rgb() puts an opaque alpha in the top byte, so it is masked off to compare with
    // plain values such as 0xFF0000 for red.
    return oval->FillColor().rgb() & 0xFFFFFF;
}

TEST_F(ReceivePath, LightTogglesOncePerChunkWhateverTheMode)
{
    Window1& w = openConnected();
    // The light starts red, so each expected colour below follows from the number of chunks fed so
    // far.
    EXPECT_EQ(rgbOf(w.Oval1), 0xFF0000u);
    serial->feed("a");
    EXPECT_EQ(rgbOf(w.Oval1), 0x00FF00u);
    serial->feed("");   // an event that reads nothing still toggles
    EXPECT_EQ(rgbOf(w.Oval1), 0xFF0000u);
    load(writeFile(QStringLiteral("fw.hex"), "a\n;\n"));
    // The update counts as running from the click itself, before the clock moves, so the next
    // chunk arrives in update mode.
    w.btnUpdate->click();
    ASSERT_TRUE(w.FLASHUPDATE());
    serial->feed("x");
    EXPECT_EQ(rgbOf(w.Oval1), 0x00FF00u);
    // A colour that is neither of the light's two; the chunk after it gives red.
    w.Oval1->setFillColor(QColor(0x12, 0x34, 0x56));
    serial->feed("y");
    EXPECT_EQ(rgbOf(w.Oval1), 0xFF0000u);
}

TEST_F(ReceivePath, ChunkWithCrIsShownWhole50msLater)
{
    Window1& w = openConnected();
    w.lblData->setText(QStringLiteral("old"));
    // The CR in the chunk starts the display timer. When it fires, the CR between the two readings
    // shows as a space and the last one is dropped.
    serial->feed("T=21.5\rH=40\r");
    EXPECT_TRUE(w.READINGDATA());
    EXPECT_TRUE(w.TimerReadDravinePacket().enabled);
    // Stops one millisecond short, so this step and the next pin the delay at exactly 50 ms.
    clock.advance(49);
    EXPECT_EQ(w.lblData->text(), "old");
    clock.advance(1);
    EXPECT_EQ(w.lblData->text(), "T=21.5 H=40");
    EXPECT_FALSE(w.READINGDATA());
    EXPECT_FALSE(w.TimerReadDravinePacket().enabled);
    EXPECT_TRUE(w.inpkt().isEmpty());
}

TEST_F(ReceivePath, ChunkArrivingWhileOneWaitsIsDropped)
{
    Window1& w = openConnected();
    serial->feed("first\r");
    clock.advance(20);
    serial->feed("second\r");
    EXPECT_EQ(rgbOf(w.Oval1), 0xFF0000u);   // two chunks, two changes
    // This is 50 ms after the first chunk. Had the second chunk restarted the timer, the label
    // would change only at 70 ms.
    clock.advance(30);
    EXPECT_EQ(w.lblData->text(), "first");
    // Long enough to show that the second chunk was dropped and not queued behind the first.
    clock.advance(500);
    EXPECT_EQ(w.lblData->text(), "first");
}

TEST_F(ReceivePath, LineSplitBeforeItsCrLosesItsStart)
{
    Window1& w = openConnected();
    w.lblData->setText(QStringLiteral("kept"));
    // Without a CR no display is scheduled: the bytes stay in inData() and the label keeps its
    // text.
    serial->feed("T=2");
    clock.advance(100);
    EXPECT_EQ(w.lblData->text(), "kept");
    EXPECT_EQ(w.inData(), QByteArrayLiteral("T=2"));
    // This chunk takes the place of the earlier one instead of joining it, so the label reads 1.5
    // and not T=21.5.
    serial->feed("1.5\r");
    clock.advance(50);
    EXPECT_EQ(w.lblData->text(), "1.5");
}

// One received chunk and the exact label text it must give, including the ellipsis where the text
// is cut.
struct ShownCase {
    const char* scenario;
    QByteArray bytes;
    QString shown;
};

class DataDisplay : public WindowFixture, public ::testing::WithParamInterface<ShownCase> {};

TEST_P(DataDisplay, DeviceBytesShowAsReadablePlainText)
{
    Window1& w = openConnected();
    serial->feed(GetParam().bytes);
    clock.advance(50);
    EXPECT_EQ(w.lblData->text(), GetParam().shown);
    // Plain text keeps the label from rendering markup the device sends, so <b> appears as typed.
    EXPECT_EQ(w.lblData->textFormat(), Qt::PlainText);
}

// The limit of 1000 counts shown characters, not bytes: 400 control bytes would become 1600
// characters of \x01, so 250 escapes fit before the ellipsis. Trailing line ends go before the
// limit is applied, so 1000 letters with CR LF CR LF are not cut. Bytes that are not valid UTF-8,
// such as a lone B0, are read as Latin-1. The byte array holding a NUL states its length, since it
// would otherwise end there, and literals are split after a hex escape so that a following B or C
// is not read as part of it.
INSTANTIATE_TEST_SUITE_P(
    Bytes, DataDisplay,
    ::testing::Values(ShownCase{"markup", "<b>hot</b> &amp;\r", "<b>hot</b> &amp;"},
                      ShownCase{"crlf", "V=3.3\r\n", "V=3.3"},
                      ShownCase{"control", QByteArray("A\x07" "B\r", 4), "A\\x07B"},
                      ShownCase{"nul", QByteArray("A\0B\r", 4), "A\\x00B"},
                      ShownCase{"utf8", "T=21\xC2\xB0" "C\r", QString::fromUtf8("T=21\xC2\xB0" "C")},
                      ShownCase{"latin1", "T=21\xB0\r", QString::fromLatin1("T=21\xB0")},
                      // A one-line label shows the start of a long chunk and says it is cut.
                      ShownCase{"long_cut", QByteArray(1500, 'x') + "\r", QString(1000, u'x') + u'\u2026'},
                      ShownCase{"exactly_the_limit", QByteArray(1000, 'y') + "\r\n\r\n", QString(1000, u'y')},
                      ShownCase{"escapes_cut", QByteArray(400, '\x01') + "\r",
                                QStringLiteral("\\x01").repeated(250) + u'\u2026'},
                      // 3-byte characters: the decoding steps cut through some of them.
                      ShownCase{"utf8_cut", QByteArray("\xE2\x82\xAC").repeated(3000) + "\r",
                                QString(1000, u'\u20AC') + u'\u2026'},
                      ShownCase{"latin1_cut", QByteArray("\xB0").repeated(1200) + "\r",
                                QString(1000, u'\u00B0') + u'\u2026'}),
    [](const auto& info) { return std::string(info.param.scenario); });

TEST_F(ReceivePath, HugeChunkIsKeptWholeButShownByItsStart)
{
    Window1& w = openConnected();
    QByteArray chunk(20 * 1024 * 1024, 'z');
    // Without a CR the chunk would not be shown at all. At index 5 it becomes the space after five
    // letters, so 994 more letters fill the 1000 shown.
    chunk[5] = '\r';
    serial->feed(chunk);
    clock.advance(50);
    EXPECT_EQ(w.inData().size(), chunk.size());
    EXPECT_EQ(w.lblData->text(), QStringLiteral("zzzzz ") + QString(994, u'z') + u'\u2026');
}

TEST_F(ReceivePath, SerialErrorIsIgnoredAndDataStillFlows)
{
    Window1& w = openConnected();
    // Raised ahead of the data, so the chunk that follows shows that the error has not stopped
    // reception or the display timer.
    serial->raiseError();
    serial->feed("ok\r");
    clock.advance(50);
    EXPECT_EQ(w.lblData->text(), "ok");
}

} // namespace
} // namespace tovrel::testing
