// A device plugged in later is never a dead end: while no port is listed the window looks for
// one about once a second and then does what it does at start; the port menu, as it opens, lists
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
    clock.advance(1000);
    EXPECT_EQ(rowsOf(w.PUPorts), (QStringList{"SELECT PORT", "ttyS0", "ttyUSB0"}));
    EXPECT_TRUE(w.PUPorts->isEnabled());
    EXPECT_FALSE(w.btnConnect->isEnabled());
    EXPECT_EQ(w.lblInfo->text(), "Choose the device's port and press Connect.");
    EXPECT_FALSE(serial->IsOpen());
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
