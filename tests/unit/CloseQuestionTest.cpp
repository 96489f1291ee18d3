// Closing during an update leaves the device with part of its firmware, so Close and the window's
// frame ask first (No the default); outside an update nothing asks, and a signal never asks.
#include "platform/SignalCloser.h"
#include "fakes/WindowFixture.h"

#include <QCoreApplication>
#include <QPushButton>

#include <csignal>
#include <vector>

namespace tovrel::testing {
namespace {

const QByteArray kStart("RRMR\x05", 5);
const QByteArray kAckXon("\x06\x11", 2);
const QString kQuestion = QStringLiteral(
    "An update is running. Closing now leaves the device with only part of its firmware.\n\nClose anyway?");

enum class Closer { Button, Frame };

void PrintTo(Closer by, std::ostream* os) { *os << (by == Closer::Button ? "Button" : "Frame"); }

class CloseQuestion : public WindowFixture {
protected:
    // Connected, a three-line file loaded, Update pressed and its first line written, unanswered.
    Window1& startUpdate()
    {
        Window1& w = openConnected();
        load(writeFile(QStringLiteral("fw.hex"), "a\nb\nc\n;\n"));
        w.show();
        w.btnUpdate->click();
        clock.advance(2000);
        EXPECT_EQ(serial->writes, (std::vector<QByteArray>{kStart, "a\r"}));
        return w;
    }

    // The window's frame closes it as the window manager does, through its close event.
    static void closeBy(Window1& w, Closer by)
    {
        if (by == Closer::Button)
            w.btnClose->click();
        else
            w.close();
    }

    // The device accepts the line in flight, then a second passes.
    void deviceAccepts()
    {
        serial->feed(kAckXon);
        clock.advance(1000);
    }
};

class CloseMidUpdate : public CloseQuestion, public ::testing::WithParamInterface<Closer> {};

TEST_P(CloseMidUpdate, NoKeepsTheWindowThePortAndTheUpdateGoing)
{
    Window1& w = startUpdate();
    desktop.questionAnswers.push_back(false);
    closeBy(w, GetParam());

    EXPECT_EQ(desktop.questions, QStringList{kQuestion});
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(serial->IsOpen());
    EXPECT_TRUE(w.FLASHUPDATE());
    deviceAccepts();
    EXPECT_EQ(serial->writes, (std::vector<QByteArray>{kStart, "a\r", "b\r"})) << "the next line still goes";
}

TEST_P(CloseMidUpdate, YesClosesThePortAndTheWindowAndNothingMoreGoesOut)
{
    Window1& w = startUpdate();
    desktop.questionAnswers.push_back(true);
    closeBy(w, GetParam());

    EXPECT_EQ(desktop.questions, QStringList{kQuestion}) << "asked once, however it was closed";
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(serial->IsOpen());
    EXPECT_EQ(serial->events.last(), "close");
    // The answer to the line in flight must not pace the next one out, nor silence resend it.
    deviceAccepts();
    clock.advance(10000);
    EXPECT_EQ(serial->writes, (std::vector<QByteArray>{kStart, "a\r"}));
}

TEST_P(CloseMidUpdate, TheDefaultAnswerIsNo)
{
    Window1& w = startUpdate();
    closeBy(w, GetParam());
    EXPECT_EQ(desktop.questions, QStringList{kQuestion});
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(serial->IsOpen());
}

INSTANTIATE_TEST_SUITE_P(By, CloseMidUpdate, ::testing::Values(Closer::Button, Closer::Frame),
                         [](const auto& info) { return info.param == Closer::Button ? "Button" : "Frame"; });

// Outside an update there is nothing to lose: a No ready for a question is never taken.
struct IdleCase {
    const char* scenario;
    Closer by;
    bool completed;   // an update ran to its end first; else the file is only loaded
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.scenario; }

class CloseOutsideAnUpdate : public CloseQuestion, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(CloseOutsideAnUpdate, ClosesWithoutAsking)
{
    const IdleCase& c = GetParam();
    Window1& w = openConnected();
    load(writeFile(QStringLiteral("fw.hex"), "a\n;\n"));
    w.show();
    if (c.completed) {
        w.btnUpdate->click();
        clock.advance(2000);
        deviceAccepts();
        clock.advance(1);   // the end's second of silence, from the pacing step after the accept
        ASSERT_EQ(w.lblInfo->text(), "Tovrel update complete!");
    }
    ASSERT_FALSE(w.FLASHUPDATE());
    desktop.questionAnswers.push_back(false);
    closeBy(w, c.by);

    EXPECT_TRUE(desktop.questions.isEmpty()) << desktop.questions.join('|').toStdString();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(serial->IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseOutsideAnUpdate,
                         ::testing::Values(IdleCase{"LoadedButtonClose", Closer::Button, false},
                                           IdleCase{"LoadedFrameClose", Closer::Frame, false},
                                           IdleCase{"CompletedButtonClose", Closer::Button, true},
                                           IdleCase{"CompletedFrameClose", Closer::Frame, true}),
                         [](const auto& info) { return std::string(info.param.scenario); });

// A signal goes the way the program sends it (SignalCloser), and means now: a No ready for a
// question is never taken, and nothing more goes out.
TEST_F(CloseQuestion, ASignalMidUpdateClosesAtOnceWithoutAsking)
{
    Window1& w = startUpdate();
    desktop.questionAnswers.push_back(false);
    SignalCloser closer([&w](int) { w.CloseWithoutAsking(); });
    ASSERT_EQ(std::raise(SIGTERM), 0);
    // The handler has written to SignalCloser's socket; the loop reads it on its next pass.
    for (int pass = 0; pass < 100 && w.isVisible(); ++pass)
        QCoreApplication::processEvents();

    EXPECT_TRUE(desktop.questions.isEmpty()) << desktop.questions.join('|').toStdString();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(serial->IsOpen());
    deviceAccepts();
    EXPECT_EQ(serial->writes, (std::vector<QByteArray>{kStart, "a\r"}));
}

// A close without asking leaves nothing behind: the window's frame still asks afterwards.
TEST_F(CloseQuestion, AfterACloseWithoutAskingTheFrameAsksAgain)
{
    Window1& w = startUpdate();
    w.CloseWithoutAsking();
    ASSERT_FALSE(w.isVisible());
    ASSERT_FALSE(w.FLASHUPDATE());
    // Shown again, on the port opened again, with the file still loaded: another update.
    w.show();
    ASSERT_TRUE(serial->Open());
    w.btnUpdate_Action();
    ASSERT_TRUE(w.FLASHUPDATE());
    w.close();
    EXPECT_EQ(desktop.questions, QStringList{kQuestion});
    EXPECT_TRUE(w.isVisible());
}

} // namespace
} // namespace tovrel::testing
