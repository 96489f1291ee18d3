#include "fakes/ScriptedDevice.h"
#include "fakes/WindowFixture.h"
#include "ui/Listbox.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <functional>
#include <memory>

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

    // Plays the scripted device on the window's port until the update ends.
    void runDevice(const ScriptedDevice::Script& answer, int maxMs = 20000)
    {
        if (!m_device)
            m_device = std::make_unique<ScriptedDevice>(clock, *serial);
        m_device->run(answer, [this] { return window->FLASHUPDATE(); }, maxMs);
    }
    QList<QByteArray>& received() { return m_device->received; }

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

private:
    std::unique_ptr<ScriptedDevice> m_device;
};

TEST_F(Transfer, WholeFileGoesOutLineByLineThenCompletes)
{
    // Plain text (no record first): its empty line goes out as a lone CR.
    Window1& w = start("10A\r\n\r\n10B\r\n:00000001FF;\r\n:AFTER\r\n");
    EXPECT_EQ(serial->writes.front(), kStart);
    EXPECT_TRUE(w.FLASHUPDATE());
    EXPECT_TRUE(w.ProgressBar1->isVisibleTo(&w));
    EXPECT_FALSE(w.btnUpdate->isEnabled());
    EXPECT_FALSE(w.cmdBrowse->isEnabled());

    int lastProgress = -1;
    runDevice([&](const QByteArray&, int) {
        lastProgress = w.ProgressBar1->value();
        return kAckXon;
    });

    EXPECT_EQ(received(), (QList<QByteArray>{"10A\r", "\r", "10B\r"}));
    EXPECT_EQ(lastProgress, 3);
    // Lines after the end mark are counted though never sent: the bar is hidden short of its end.
    EXPECT_EQ(w.ProgressBar1->maximum(), 4);
    EXPECT_EQ(w.lblInfo->text(), "Tovrel update complete!");
    EXPECT_FALSE(w.FLASHUPDATE());
    EXPECT_FALSE(w.btnUpdate->isEnabled());
    EXPECT_FALSE(w.cmdBrowse->isEnabled());
    EXPECT_FALSE(w.ProgressBar1->isVisibleTo(&w));
    EXPECT_EQ(w.Listbox1->ListCount(), 0);
    EXPECT_FALSE(w.Listbox1->isVisibleTo(&w));
    EXPECT_TRUE(serial->IsOpen());
    // The end mark stays where the update stopped.
    EXPECT_EQ(w.OutString(), QByteArray(":00000001FF;\r"));
    EXPECT_EQ(w.SendFileRow(), 3);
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
    received().clear();
    runDevice([](const QByteArray&, int) { return kAckXon; });
    EXPECT_EQ(received(), (QList<QByteArray>{"x\r", "y\r", "z\r"}));
}

TEST_F(Transfer, ConnectDuringAnUpdateDoesNotOpenBrowse)
{
    Window1& w = startAfterManualConnect("a\nb\n;\n");
    w.btnConnect->click();
    EXPECT_TRUE(serial->IsOpen());
    EXPECT_FALSE(w.cmdBrowse->isEnabled());
    EXPECT_FALSE(w.btnUpdate->isEnabled());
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
    EXPECT_EQ(received(), (QList<QByteArray>{"a\r", "b\r"}));
    EXPECT_TRUE(w.PUPorts->isEnabled());
    EXPECT_TRUE(w.btnConnect->isEnabled());
}

} // namespace
} // namespace tovrel::testing
