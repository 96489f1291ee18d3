// A device plugged in later is never a dead end: while the window holds no port it looks at the
// list about once a second and, when a port is listed where none was or exactly one port looks like
// the device, does what it does at start; the port menu, as it opens, lists
// the ports present then.
#include "fakes/WindowFixture.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace tovrel::testing {
namespace {

QStringList rowsOf(const QComboBox* menu)
{
    QStringList rows;
    for (int i = 0; i < menu->count(); ++i)
        rows << menu->itemText(i);
    return rows;
}

using PortsAppear = WindowFixture;

TEST_F(PortsAppear, StartedWithNoPortTheDeviceIsConnectedWhenItIsPluggedIn)
{
    Window1& w = open();
    ASSERT_TRUE(w.lblInfo->text().startsWith("Tovrel not dectected."));
    system.add(QStringLiteral("ttyUSB0"));
    clock.advance(999);
    EXPECT_FALSE(serial->IsOpen());
    clock.advance(1);
    EXPECT_TRUE(serial->IsOpen());
    EXPECT_EQ(w.lblInfo->text(), "Connected to Tovrel on port: ttyUSB0");
    EXPECT_TRUE(w.cmdBrowse->isEnabled());
    EXPECT_EQ(rowsOf(w.PUPorts), (QStringList{"SELECT PORT", "ttyUSB0"}));
    // Found once: the list is not read again every second from then on.
    const int reads = system.countReads;
    clock.advance(5000);
    EXPECT_EQ(system.countReads, reads);
}

TEST_F(PortsAppear, SeveralPortsAppearingAreListedForTheChoice)
{
    Window1& w = open();
    system.add(QStringLiteral("ttyS0"));
    system.add(QStringLiteral("ttyUSB0"));
    system.add(QStringLiteral("ttyUSB1"));
    clock.advance(1000);
    EXPECT_EQ(rowsOf(w.PUPorts), (QStringList{"SELECT PORT", "ttyS0", "ttyUSB0", "ttyUSB1"}));
    EXPECT_TRUE(w.PUPorts->isEnabled());
    EXPECT_FALSE(w.btnConnect->isEnabled());
    EXPECT_EQ(w.lblInfo->text(), "Choose the device's port and press Connect.");
    EXPECT_FALSE(serial->IsOpen());
}

// A PC's built-in port (ttyS0) is listed from the start: the adapter plugged in beside it is
// still taken by itself, and the status says so.
class BesideABuiltInPort : public PortsAppear {
protected:
    Window1& openWithTtyS0()
    {
        system.add(QStringLiteral("ttyS0"));
        Window1& w = open();
        EXPECT_TRUE(w.lblInfo->text().startsWith("One port was found, ttyS0,"));
        return w;
    }
    // The list read again (the window's poll where no udev tells).
    void nextLook() { clock.advance(1000); }
};

TEST_F(BesideABuiltInPort, TheAdapterPluggedInLaterIsConnected)
{
    Window1& w = openWithTtyS0();
    nextLook();
    EXPECT_FALSE(serial->IsOpen());
    system.add(QStringLiteral("ttyUSB0"));
    nextLook();
    ASSERT_TRUE(serial->IsOpen());
    EXPECT_EQ(serial->serialPort()->Name, "ttyUSB0");
    EXPECT_EQ(w.lblInfo->text(), "Connected to Tovrel on port: ttyUSB0");
    EXPECT_TRUE(w.cmdBrowse->isEnabled());
    EXPECT_FALSE(w.btnConnect->isEnabled());
    EXPECT_EQ(rowsOf(w.PUPorts), (QStringList{"SELECT PORT", "ttyS0", "ttyUSB0"}));
    // Held now: the list is not read again every second.
    const int reads = system.countReads;
    clock.advance(5000);
    EXPECT_EQ(system.countReads, reads);
}

TEST_F(BesideABuiltInPort, TwoAdaptersAreTheUsersChoiceUntilOneIsLeft)
{
    Window1& w = openWithTtyS0();
    system.add(QStringLiteral("ttyUSB0"));
    system.add(QStringLiteral("ttyUSB1"));
    nextLook();
    nextLook();
    EXPECT_FALSE(serial->IsOpen());
    EXPECT_EQ(serial->openCount, 0);
    w.PUPorts->showPopup();
    w.PUPorts->hidePopup();
    EXPECT_EQ(rowsOf(w.PUPorts), (QStringList{"SELECT PORT", "ttyS0", "ttyUSB0", "ttyUSB1"}));
    system.ports.erase(system.ports.begin() + 1);
    nextLook();
    ASSERT_TRUE(serial->IsOpen());
    EXPECT_EQ(serial->serialPort()->Name, "ttyUSB1");
    EXPECT_EQ(w.lblInfo->text(), "Connected to Tovrel on port: ttyUSB1");
}

TEST_F(BesideABuiltInPort, TheBuiltInPortConnectedByHandIsKept)
{
    Window1& w = openWithTtyS0();
    w.btnConnect->click();
    ASSERT_TRUE(serial->IsOpen());
    system.add(QStringLiteral("ttyUSB0"));
    nextLook();
    EXPECT_EQ(serial->serialPort()->Name, "ttyS0");
    EXPECT_EQ(serial->openCount, 1);
    EXPECT_EQ(w.lblInfo->text(), "Connected to Tovrel on port: ttyS0");
}

TEST_F(BesideABuiltInPort, AnAdapterThatWillNotOpenIsSaidOnceNotTriedEverySecond)
{
    Window1& w = openWithTtyS0();
    serial->failingPaths.insert(QStringLiteral("/dev/ttyUSB0"), kSerialDeviceBusy);
    system.add(QStringLiteral("ttyUSB0"));
    nextLook();
    EXPECT_FALSE(serial->IsOpen());
    EXPECT_EQ(serial->openCount, 1);
    EXPECT_TRUE(w.lblInfo->text().startsWith("Could not open port ttyUSB0:"));
    clock.advance(5000);
    EXPECT_EQ(serial->openCount, 1);
    EXPECT_TRUE(desktop.messages.isEmpty());
    // Connect is offered for the retry; once the other program lets go it opens.
    EXPECT_TRUE(w.btnConnect->isEnabled());
    serial->failingPaths.clear();
    w.PUPorts->setCurrentIndex(2);
    w.btnConnect->click();
    ASSERT_TRUE(serial->IsOpen());
    EXPECT_EQ(serial->serialPort()->Name, "ttyUSB0");
}

TEST_F(BesideABuiltInPort, TheAdapterLostAndBackIsConnectedAgain)
{
    system.add(QStringLiteral("ttyS0"));
    system.add(QStringLiteral("ttyUSB0"));
    Window1& w = open();
    ASSERT_TRUE(serial->IsOpen());
    load(writeFile(QStringLiteral("fw.hex"), "a\n;\n"));
    system.ports.pop_back();
    serial->unplug();
    EXPECT_TRUE(w.lblInfo->text().startsWith("Tovrel disconnected from port ttyUSB0"));
    nextLook();
    EXPECT_FALSE(serial->IsOpen());
    EXPECT_TRUE(w.lblInfo->text().startsWith("Tovrel disconnected from port ttyUSB0"));
    system.add(QStringLiteral("ttyUSB0"));
    nextLook();
    ASSERT_TRUE(serial->IsOpen());
    EXPECT_EQ(serial->serialPort()->Name, "ttyUSB0");
    EXPECT_EQ(w.lblInfo->text(), "Connected to Tovrel on port: ttyUSB0");
    EXPECT_TRUE(w.btnUpdate->isEnabled());
}

TEST_F(PortsAppear, ADeviceBackAfterItsLossLeftNoPortIsConnectedAndTheFileCanGoAgain)
{
    Window1& w = openConnected(QStringLiteral("ttyUSB0"));
    load(writeFile(QStringLiteral("fw.hex"), "a\n;\n"));
    system.ports.clear();
    serial->unplug();
    ASSERT_FALSE(w.btnUpdate->isEnabled());
    clock.advance(3000);
    EXPECT_FALSE(serial->IsOpen());
    system.add(QStringLiteral("ttyUSB1"));   // back under another name
    clock.advance(1000);
    EXPECT_TRUE(serial->IsOpen());
    EXPECT_EQ(w.lblInfo->text(), "Connected to Tovrel on port: ttyUSB1");
    EXPECT_TRUE(w.btnUpdate->isEnabled());
}

TEST_F(PortsAppear, ThePortMenuListsThePortsPresentWhenItOpensKeepingTheChoice)
{
    system.add(QStringLiteral("ttyUSB0"));
    system.add(QStringLiteral("ttyUSB1"));
    Window1& w = open();
    w.show();
    w.PUPorts->setCurrentIndex(2);
    system.add(QStringLiteral("ttyACM0"));
    w.PUPorts->showPopup();
    w.PUPorts->hidePopup();
    EXPECT_EQ(rowsOf(w.PUPorts), (QStringList{"SELECT PORT", "ttyUSB0", "ttyUSB1", "ttyACM0"}));
    EXPECT_EQ(w.PUPorts->currentText(), "ttyUSB1");

    // The chosen port gone: the choice goes back to none.
    system.ports.erase(system.ports.begin() + 1);
    w.PUPorts->showPopup();
    w.PUPorts->hidePopup();
    EXPECT_EQ(rowsOf(w.PUPorts), (QStringList{"SELECT PORT", "ttyUSB0", "ttyACM0"}));
    EXPECT_EQ(w.PUPorts->currentIndex(), 0);
}

TEST_F(PortsAppear, DuringAnUpdateTheMenuIsLeftAsItIs)
{
    system.add(QStringLiteral("ttyUSB0"));
    system.add(QStringLiteral("ttyUSB1"));
    Window1& w = open();
    w.PUPorts->setCurrentIndex(1);
    w.btnConnect->click();
    load(writeFile(QStringLiteral("fw.hex"), "a\n;\n"));
    w.btnUpdate->click();
    system.add(QStringLiteral("ttyACM0"));
    w.RefreshPortMenu();
    EXPECT_EQ(rowsOf(w.PUPorts), (QStringList{"SELECT PORT", "ttyUSB0", "ttyUSB1"}));
}

} // namespace
} // namespace tovrel::testing
