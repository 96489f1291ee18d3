// What lblInfo says during and after an update is what is true now: an earlier outcome gives way
// to the next update, a device that restarts after its update leaves the outcome said, and a
// device that takes no line for a while is said to be silent or refusing, and where.
#include "fakes/WindowFixture.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace tovrel::testing {
namespace {

const QByteArray kStart("RRMR\x05", 5);
const QByteArray kAckXon("\x06\x11", 2);
const QByteArray kXon("\x11", 1);

class Status : public WindowFixture {
protected:
    // Answers every line written with `answer` a millisecond later, for `ms` of virtual time.
    void answerEvery(const QByteArray& answer, int ms)
    {
        for (int i = 0; i < ms; ++i) {
            clock.advance(1);
            for (const size_t written = serial->writes.size(); m_seen < written; ++m_seen) {
                if (serial->writes[m_seen] != kStart)
                    serial->feed(answer);
            }
        }
    }
    // Every line accepted until the update completes.
    void runToCompletion()
    {
        for (int i = 0; i < 20000 && window->FLASHUPDATE(); i += 100)
            answerEvery(kAckXon, 100);
        ASSERT_FALSE(window->FLASHUPDATE());
        ASSERT_EQ(window->lblInfo->text(), "Tovrel update complete!");
    }

private:
    size_t m_seen = 0;
};

TEST_F(Status, ASecondUpdateNoLongerSaysTheFirstOneCompleted)
{
    system.add(QStringLiteral("ttyUSB0"));
    system.add(QStringLiteral("ttyUSB1"));
    Window1& w = open();
    w.PUPorts->setCurrentIndex(1);
    w.btnConnect->click();
    load(writeFile(QStringLiteral("one.hex"), "a\nb\n;\n"));
    w.btnUpdate->click();
    runToCompletion();

    w.btnConnect->click();   // Browse comes back with a Connect
    load(writeFile(QStringLiteral("two.hex"), "x\ny\n;\n"));
    w.btnUpdate->click();
    clock.advance(2500);
    ASSERT_TRUE(w.FLASHUPDATE());
    EXPECT_EQ(w.lblInfo->text(), "Connected to Tovrel on port: ttyUSB0");
}

TEST_F(Status, ADeviceThatLeavesAfterItsUpdateLeavesTheOutcomeSaid)
{
    Window1& w = openConnected();
    load(writeFile(QStringLiteral("fw.hex"), "a\nb\n;\n"));
    w.btnUpdate->click();
    runToCompletion();
    serial->unplug();
    EXPECT_EQ(w.lblInfo->text(), "Tovrel update complete! The device then left port usbserial-A1 (restarting?). "
                                 "Connect again when it is back.");
    EXPECT_TRUE(w.btnConnect->isEnabled());
}

TEST_F(Status, ASilentDeviceIsSaidAfterTenSecondsAndTheCountStaysTrue)
{
    Window1& w = openConnected();
    load(writeFile(QStringLiteral("fw.hex"), "a\nb\n;\n"));
    w.btnUpdate->click();
    // Counted from the first line, 2 s after the press: the start delay is no silence.
    clock.advance(2000 + 9999);
    EXPECT_EQ(w.lblInfo->text(), "Connected to Tovrel on port: usbserial-A1");
    clock.advance(1);
    EXPECT_EQ(w.lblInfo->text(), "No answer from the device on usbserial-A1 for 10 s, still trying. Check its "
                                 "power, cable and update mode.");
    clock.advance(10000);
    EXPECT_TRUE(w.lblInfo->text().startsWith("No answer from the device on usbserial-A1 for 20 s"));
    EXPECT_TRUE(w.FLASHUPDATE());   // the resends go on

    // A line taken: the port's own text is back, and the countdown starts again.
    serial->feed(kAckXon);
    EXPECT_EQ(w.lblInfo->text(), "Connected to Tovrel on port: usbserial-A1");
    clock.advance(9990);
    EXPECT_EQ(w.lblInfo->text(), "Connected to Tovrel on port: usbserial-A1");
}

TEST_F(Status, ARefusingDeviceIsToldFromASilentOneWithTheLineAndHowOften)
{
    Window1& w = openConnected();
    load(writeFile(QStringLiteral("fw.hex"), "a\nb\n;\n"));
    w.btnUpdate->click();
    clock.advance(2000);
    serial->feed(kAckXon);   // the first line is taken
    clock.advance(1);
    ASSERT_EQ(serial->writes.back(), "b\r");
    answerEvery(kXon, 10000);   // the second is refused, every copy at once
    const QString said = w.lblInfo->text();
    EXPECT_TRUE(said.startsWith("The device on usbserial-A1 refused line 2 ")) << said.toStdString();
    EXPECT_TRUE(said.endsWith(" times in 10 s, still trying. Is the file meant for it?")) << said.toStdString();
}

TEST_F(Status, ACompletedOrStoppedUpdateSaysNothingOfStalling)
{
    Window1& w = openConnected();
    load(writeFile(QStringLiteral("fw.hex"), "a\n;\n"));
    w.btnUpdate->click();
    runToCompletion();
    clock.advance(30000);
    EXPECT_EQ(w.lblInfo->text(), "Tovrel update complete!");
}

} // namespace
} // namespace tovrel::testing
