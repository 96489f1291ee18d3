// After a completed update the window offers the next device: the port menu and Connect come
// back, Connect takes the port again, Browse and Update follow, and the outcome stays said until
// something new happens. With several ports at start the window says what to do.
#include "fakes/WindowFixture.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace tovrel::testing {
namespace {

const QByteArray kStart("RRMR\x05", 5);
const QByteArray kAckXon("\x06\x11", 2);
const QString kComplete = QStringLiteral("Tovrel update complete!");

struct Bench {
    const char* scenario;
    QStringList ports;
    int pick;   // the row picked before the first Connect; 0: none (the lone port connects by itself)
    QString portName;
};

class NextDevice : public WindowFixture, public ::testing::WithParamInterface<Bench> {
protected:
    // Answers every update line with ACK and XON until the update completes.
    void acceptUntilComplete()
    {
        for (int i = 0; i < 10000 && window->FLASHUPDATE(); ++i) {
            clock.advance(1);
            for (; m_seen < serial->writes.size(); ++m_seen) {
                if (serial->writes[m_seen] != kStart)
                    serial->feed(kAckXon);
            }
        }
        ASSERT_FALSE(window->FLASHUPDATE());
        ASSERT_EQ(window->lblInfo->text(), kComplete);
    }
    size_t m_seen = 0;
};

TEST_P(NextDevice, ConnectBrowseAndUpdateUpdateTheNextDevice)
{
    const Bench& b = GetParam();
    for (const QString& name : b.ports)
        system.add(name);
    Window1& w = open();
    if (b.pick > 0) {
        w.PUPorts->setCurrentIndex(b.pick);
        w.btnConnect->click();
    }
    ASSERT_TRUE(serial->IsOpen());
    load(writeFile(QStringLiteral("one.hex"), "a\nb\n;\n"));
    w.btnUpdate->click();
    acceptUntilComplete();

    // Offered again, on the row of the port the update went through.
    EXPECT_TRUE(w.PUPorts->isEnabled());
    EXPECT_TRUE(w.btnConnect->isEnabled());
    EXPECT_EQ(w.PUPorts->currentText(), b.portName);
    EXPECT_FALSE(w.cmdBrowse->isEnabled());
    EXPECT_FALSE(w.btnUpdate->isEnabled());

    w.btnConnect->click();
    EXPECT_TRUE(desktop.messages.isEmpty());
    EXPECT_TRUE(serial->IsOpen());
    ASSERT_TRUE(serial->serialPort());
    EXPECT_EQ(serial->serialPort()->Name, b.portName);
    EXPECT_TRUE(w.cmdBrowse->isEnabled());
    EXPECT_EQ(w.lblInfo->text(), kComplete);   // nothing new yet

    load(writeFile(QStringLiteral("two.hex"), "x\ny\n;\n"));
    EXPECT_TRUE(w.btnUpdate->isEnabled());
    EXPECT_EQ(w.lblInfo->text(), kComplete);

    const size_t before = serial->writes.size();
    w.btnUpdate->click();
    ASSERT_GT(serial->writes.size(), before);
    EXPECT_EQ(serial->writes[before], kStart);
    acceptUntilComplete();
    const std::vector<QByteArray> second(serial->writes.begin() + static_cast<std::ptrdiff_t>(before),
                                         serial->writes.end());
    EXPECT_EQ(second, (std::vector<QByteArray>{kStart, "x\r", "y\r"}));
}

INSTANTIATE_TEST_SUITE_P(
    Benches, NextDevice,
    ::testing::Values(Bench{"lone_port_connected_by_itself", {"ttyUSB0"}, 0, "ttyUSB0"},
                      Bench{"two_ports_picked_by_hand", {"ttyS0", "ttyUSB1"}, 2, "ttyUSB1"},
                      Bench{"lone_port_that_does_not_look_like_the_device", {"ttyS0"}, 1, "ttyS0"}),
    [](const auto& info) { return std::string(info.param.scenario); });

TEST_F(WindowFixture, SeveralPortsAtStartSayWhatToDoUntilAConnect)
{
    // Two adapters: the window cannot know which is the device (one beside a ttyS0 it takes itself).
    system.add(QStringLiteral("ttyUSB1"));
    system.add(QStringLiteral("ttyUSB0"));
    Window1& w = open();
    EXPECT_EQ(w.lblInfo->text(), "Choose the device's port and press Connect.");
    EXPECT_FALSE(w.btnConnect->isEnabled());
    w.PUPorts->setCurrentIndex(2);
    EXPECT_TRUE(w.btnConnect->isEnabled());
    w.btnConnect->click();
    EXPECT_EQ(w.lblInfo->text(), "Connected to Tovrel on port: ttyUSB0");
}

} // namespace
} // namespace tovrel::testing
