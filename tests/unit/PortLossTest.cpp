// A device that goes away is noticed and said, and the user can connect again.
#include "fakes/WindowFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace tovrel::testing {
namespace {

// Unplugs the serial port from a connected window and checks what the window then says, which
// controls stay usable and how the user gets back to a finished update. A shared helper runs an
// update up to its second line and pulls the port there, while other cases lose it when idle or
// start an update with no loss at all. The cases step the fixture's clock by hand, so each wait is
// an exact number of milliseconds.
const QByteArray kStart("RRMR\x05", 5);
const QByteArray kAckXon("\x06\x11", 2);

QStringList rowsOf(const QComboBox* menu)
{
    QStringList rows;
    for (int i = 0; i < menu->count(); ++i)
        rows << menu->itemText(i);
    return rows;
}

class PortLoss : public WindowFixture {
protected:
    // Connected to one port, "a b c" loaded, Update pressed and "a" accepted: "b" is in flight.
    Window1& unplugDuringUpdate()
    {
        Window1& w = openConnected();
        load(writeFile(QStringLiteral("fw.hex"), "a\nb\nc\n;\n"));
        // The click sends the start command, "a" follows 2000 ms later, and its answer lets "b"
        // out after 1 ms more.
        w.btnUpdate->click();
        clock.advance(2000);
        serial->feed(kAckXon);
        clock.advance(1);
        // An EXPECT, because the ASSERT macros return without a value and this method returns the
        // window.
        EXPECT_EQ(serial->writes.back(), "b\r");
        serial->unplug();
        return w;
    }
};

TEST_F(PortLoss, DuringAnUpdateItEndsAtOnceAndSaysWhereItStopped)
{
    Window1& w = unplugDuringUpdate();
    // Counted after the unplug, so a write from a timer still running in the next 10 s would show
    // as a larger count.
    const size_t writes = serial->writes.size();
    clock.advance(10000);
    EXPECT_EQ(serial->writes.size(), writes);
    EXPECT_EQ(serial->events.filter(QStringLiteral("write-closed")).size(), 0);
    EXPECT_FALSE(w.FLASHUPDATE());
    EXPECT_FALSE(w.TimerSendFile().enabled);
    EXPECT_FALSE(w.TimerSendLine().enabled);
    // Asked relative to the window, so the result does not depend on the window itself being on
    // screen.
    EXPECT_FALSE(w.ProgressBar1->isVisibleTo(&w));
    // "b" is the second of three lines; the ";" that ends the file is not counted.
    EXPECT_EQ(w.lblInfo->text(),
              "Tovrel disconnected from port usbserial-A1 at line 2 of 3. The device needs the update again: connect and press Update.");
    EXPECT_FALSE(w.btnUpdate->isEnabled());
    EXPECT_FALSE(w.cmdBrowse->isEnabled());
    EXPECT_TRUE(w.PUPorts->isEnabled());
    EXPECT_EQ(w.PUPorts->currentText(), "usbserial-A1");
    EXPECT_TRUE(w.btnConnect->isEnabled());
}

TEST_F(PortLoss, AfterConnectingAgainTheUpdateStartsFromTheTopWithTheStartCommand)
{
    Window1& w = unplugDuringUpdate();
    w.btnConnect->click();
    ASSERT_TRUE(serial->IsOpen());
    EXPECT_TRUE(desktop.messages.isEmpty());
    EXPECT_EQ(w.lblInfo->text(), "Connected to Tovrel on port: usbserial-A1");
    EXPECT_TRUE(w.cmdBrowse->isEnabled());
    ASSERT_TRUE(w.btnUpdate->isEnabled());

    // Drops what the interrupted update wrote, so the comparisons below see only the bytes of the
    // new one.
    serial->takeWritten();
    w.btnUpdate->click();
    EXPECT_EQ(serial->takeWritten(), kStart);
    clock.advance(2000);
    EXPECT_EQ(serial->takeWritten(), "a\r");
    // The answers to "a" and "b" each release the next line; the third answers "c", the last one.
    for (int i = 0; i < 3; ++i) {
        serial->feed(kAckXon);
        clock.advance(1);
    }
    // Complete once the device has stayed silent a second: its answers add up to the lines.
    clock.advance(1000);
    EXPECT_EQ(w.lblInfo->text(), "Tovrel update complete!");
}

TEST_F(PortLoss, OutsideAnUpdateUpdateCannotBePressedOnTheClosedPort)
{
    Window1& w = openConnected();
    load(writeFile(QStringLiteral("fw.hex"), "a\n;\n"));
    ASSERT_TRUE(w.btnUpdate->isEnabled());
    serial->unplug();
    EXPECT_EQ(w.lblInfo->text(), "Tovrel disconnected from port usbserial-A1. Connect again when it is back.");
    EXPECT_FALSE(w.btnUpdate->isEnabled());
    EXPECT_FALSE(w.cmdBrowse->isEnabled());
    EXPECT_TRUE(w.btnConnect->isEnabled());
}

TEST_F(PortLoss, ThePortListIsReadAgainForADeviceBackUnderAnotherName)
{
    Window1& w = openConnected(QStringLiteral("ttyUSB0"));
    // Set before the unplug, since the window reads the list while handling the loss and the clock
    // is not advanced for a later look.
    system.ports = {{QStringLiteral("ttyS0"), QStringLiteral("/dev/ttyS0")},
                    {QStringLiteral("ttyUSB1"), QStringLiteral("/dev/ttyUSB1")}};
    serial->unplug();
    EXPECT_EQ(rowsOf(w.PUPorts), (QStringList{"SELECT PORT", "ttyS0", "ttyUSB1"}));
    // Row 0 is SELECT PORT and row 1 is ttyS0, so row 2 chooses ttyUSB1.
    w.PUPorts->setCurrentIndex(2);
    w.btnConnect->click();
    ASSERT_TRUE(serial->IsOpen());
    EXPECT_EQ(serial->serialPort()->Name, "ttyUSB1");
    EXPECT_EQ(w.lblInfo->text(), "Connected to Tovrel on port: ttyUSB1");
}

// Space twice on Update must not press Close: disabling the focused button moves focus on.
TEST_F(PortLoss, StartingAnUpdateNeverLeavesKeyboardFocusOnClose)
{
    Window1& w = openConnected();
    load(writeFile(QStringLiteral("fw.hex"), "a\n;\n"));
    w.show();
    // Without an active window focusWidget() would not report the button.
    QApplication::setActiveWindow(&w);
    w.btnUpdate->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), w.btnUpdate);
    for (int i = 0; i < 2; ++i) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        // Looked up again in each round: the first Space starts the update and may move the focus,
        // and the second must go wherever it went.
        QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : &w;
        QApplication::sendEvent(focused, &press);
        QApplication::sendEvent(focused, &release);
    }
    EXPECT_NE(QApplication::focusWidget(), w.btnClose);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.FLASHUPDATE());
}

} // namespace
} // namespace tovrel::testing
