/*
 * Opens the window through the fixture and compares its controls, timers, data, line settings and
 * menus with fixed design values, then drives it by keys and clicks. The tests share the fixture's
 * window, serial port, desktop and clock, so whatever opening depends on, such as the screen size,
 * is set before open() or openConnected(). Keyboard tests also show and activate the window first,
 * because focus cannot be followed without that. Results are read from the widgets and from what
 * the port and desktop recorded.
 */
#include "ui/MainMenuBar.h"
#include "fakes/WindowFixture.h"
#include "ui/Listbox.h"
#include "ui/Oval.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>

namespace tovrel::testing {
namespace {

using StartState = WindowFixture;

// One row for each control, looked up by object name. `enabled` and `visible` are independent:
// ProgressBar1 and Listbox1 start enabled but hidden.
struct ControlDesign {
    const char* name;
    int x, y, width, height;
    bool enabled;
    bool visible;
};

// Positions in content-area coordinates, also for controls inside a group box.
const ControlDesign kControls[] = {
    {"GBComms", 20, 20, 202, 144, true, true},     {"PUPorts", 38, 44, 106, 22, false, true},
    {"btnConnect", 38, 78, 80, 22, false, true},   {"Oval1", 130, 78, 20, 20, true, true},
    {"GBOps", 234, 20, 346, 144, true, true},      {"btnUpdate", 242, 83, 80, 22, false, true},
    {"cmdBrowse", 242, 51, 80, 20, false, true},   {"lblInfo", 242, 117, 318, 40, true, true},
    {"ProgressBar1", 334, 85, 226, 20, true, false}, {"lblFileName", 334, 51, 226, 20, true, true},
    {"lblData", 20, 176, 382, 20, true, true},     {"Listbox1", 20, 200, 197, 25, true, false},
    {"btnClose", 500, 210, 80, 22, true, true},
};

TEST_F(StartState, EveryControlStandsAtItsDesignPlaceAndState)
{
    Window1& w = open();
    QWidget* content = w.centralWidget();
    ASSERT_NE(content, nullptr);
    for (const ControlDesign& c : kControls) {
        SCOPED_TRACE(c.name);
        auto* control = w.findChild<QWidget*>(QString::fromLatin1(c.name));
        // Ends the test at the first control not found, since the lines below dereference it.
        ASSERT_NE(control, nullptr);
        // pos() is relative to the direct parent, which for a control in a group box is the box.
        // Mapping through the parent gives content-area coordinates: btnConnect is expected at 38,
        // 78 there, not at its offset inside GBComms.
        const QPoint at = control->parentWidget()->mapTo(content, control->pos());
        EXPECT_EQ(QRect(at, control->size()), QRect(c.x, c.y, c.width, c.height));
        EXPECT_EQ(control->isEnabled(), c.enabled);
        // isHidden() tells whether the control itself was hidden, whereas isVisible() would also
        // be false for a control whose window has not been shown.
        EXPECT_EQ(!control->isHidden(), c.visible);
    }
    EXPECT_EQ(w.GBComms->title(), "Comms");
    EXPECT_EQ(w.GBOps->title(), "Update");
    EXPECT_EQ(w.btnConnect->text(), "Connect");
    EXPECT_EQ(w.btnUpdate->text(), "Update");
    EXPECT_EQ(w.cmdBrowse->text(), "Browse");
    EXPECT_EQ(w.btnClose->text(), "&Close");
    // The only entry is the prompt, so a port list filled in at opening would fail here.
    EXPECT_EQ(w.PUPorts->count(), 1);
    EXPECT_EQ(w.PUPorts->currentText(), "SELECT PORT");
    // rgb() carries alpha in its top byte; the mask drops it so that only the red, green and blue
    // parts are compared.
    EXPECT_EQ(w.Oval1->FillColor().rgb() & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(w.ProgressBar1->value(), 0);
    EXPECT_EQ(w.ProgressBar1->maximum(), 100);
    EXPECT_EQ(w.Listbox1->ListCount(), 0);
    EXPECT_TRUE(w.lblFileName->text().isEmpty());
    EXPECT_TRUE(w.lblData->text().isEmpty());
    // Outside text is never read as markup.
    for (QLabel* label : {w.lblInfo, w.lblFileName, w.lblData})
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(StartState, WindowFrameTimersPropertiesAndSerialSettings)
{
    Window1& w = open();
    EXPECT_EQ(w.windowTitle(), "Tovrel Utility");
    EXPECT_EQ(w.Width(), 600);
    EXPECT_EQ(w.Height(), 252);
    EXPECT_EQ(w.minimumSize(), QSize(64, 64));
    EXPECT_EQ(w.maximumSize(), QSize(32000, 32000));
    const Qt::WindowFlags flags = w.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);

    struct TimerDesign {
        TimerState timer;
        int period;
        bool enabled;
    };
    // Only the line timer runs from the start; the file and packet timers have their periods set
    // but stay stopped.
    const TimerDesign timers[] = {{w.TimerSendFile(), 1, false},
                                  {w.TimerSendLine(), 1000, true},
                                  {w.TimerReadDravinePacket(), 50, false}};
    for (const TimerDesign& t : timers) {
        EXPECT_EQ(t.timer.mode, 2);
        EXPECT_EQ(t.timer.periodMs, t.period);
        EXPECT_EQ(t.timer.enabled, t.enabled);
    }

    EXPECT_TRUE(w.inbuff().isEmpty());
    EXPECT_TRUE(w.OutString().isEmpty());
    // No file chosen is an absent value, distinct from a name that is present but empty.
    EXPECT_FALSE(w.UpdateFileName.has_value());
    EXPECT_EQ(w.UpdateFileRowCount(), 0);
    EXPECT_EQ(w.SendFileRow(), 0);
    EXPECT_FALSE(w.FLASHUPDATE());
    EXPECT_TRUE(w.inpkt().isEmpty());
    EXPECT_TRUE(w.inData().isEmpty());
    EXPECT_FALSE(w.READINGDATA());

    // The design's codes Baud 14, Bits 3, Parity 0, Stop 0.
    EXPECT_EQ(w.Serial1->line.baud, 115200);
    EXPECT_EQ(w.Serial1->line.dataBits, 8);
    EXPECT_EQ(w.Serial1->line.parity, LineSettings::Parity::None);
    EXPECT_EQ(w.Serial1->line.stopBits, LineSettings::StopBits::One);
    EXPECT_FALSE(w.Serial1->XON);
    EXPECT_FALSE(w.Serial1->CTS);
    EXPECT_FALSE(w.Serial1->DTR);
    EXPECT_EQ(&w, Window1::instance());
}

TEST_F(StartState, RunningResendTimerWritesNothingBeforeAnUpdate)
{
    openConnected();
    // Long enough for the 1000 ms line timer, which is already running at the start, to come due
    // several times. A connected port alone must not make it send.
    clock.advance(5000);
    EXPECT_TRUE(serial->writes.empty());
}

// The window's expected corner for a given available size. Negative values are legitimate: on a
// screen smaller than the window the corner lies off the screen.
struct CentringCase {
    int availableWidth, availableHeight;
    int left, top;
};

// The fixture already brings the test base class, so the parameter comes through
// WithParamInterface; TestWithParam would add a second one.
class Centring : public WindowFixture, public ::testing::WithParamInterface<CentringCase> {};

TEST_P(Centring, CentresOnTheAvailableSizeWithoutClamping)
{
    // Set before open(), so that the window finds this size when it places itself.
    desktop.availableWidth = GetParam().availableWidth;
    desktop.availableHeight = GetParam().availableHeight;
    Window1& w = open();
    // The subtraction comes before the truncation. For a width of 401, 200.5 - 300 is -99.5, which
    // gives -99; halving to 200 first would give -100. For 1367 both orders give 383, so only the
    // small odd screen tells them apart.
    EXPECT_EQ(w.Left(), GetParam().left);
    EXPECT_EQ(w.Top(), GetParam().top);
}

// Window 600 x 252: left = W/2 - 300, top = H/2 - 126, halves truncated toward zero.
INSTANTIATE_TEST_SUITE_P(Screens, Centring,
                         ::testing::Values(CentringCase{1920, 1080, 660, 414},
                                           CentringCase{1367, 769, 383, 258},
                                           CentringCase{600, 252, 0, 0},
                                           CentringCase{400, 200, -100, -26},
                                           CentringCase{401, 201, -99, -25}));

TEST_F(StartState, MenuBarHasFileQuitAndAHiddenEditMenu)
{
    Window1& w = open();
    QMenuBar* bar = w.menuBar();
    ASSERT_NE(bar, nullptr);
    QAction* file = MainMenuBar::item(bar, QStringLiteral("FileMenu"));
    QAction* edit = MainMenuBar::item(bar, QStringLiteral("EditMenu"));
    ASSERT_TRUE(file && edit);
    EXPECT_EQ(file->text(), "&File");
    EXPECT_TRUE(file->isVisible());
    EXPECT_EQ(edit->text(), "&Edit");
    EXPECT_FALSE(edit->isVisible());
    ASSERT_NE(file->menu(), nullptr);
    ASSERT_EQ(file->menu()->actions().size(), 1);
    QAction* quit = file->menu()->actions().first();
    EXPECT_EQ(quit->objectName(), "FileQuit");
    EXPECT_EQ(quit->text(), "&Quit");
    EXPECT_EQ(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

    // An empty `text` marks a separator, and an empty `shortcut` an item without one.
    struct Item {
        const char* name;
        const char* text;
        const char* shortcut;
    };
    const Item editItems[] = {{"EditUndo", "&Undo", "Ctrl+Z"}, {"EditSeparator1", "", ""},
                              {"EditCut", "Cu&t", "Ctrl+X"},   {"EditCopy", "&Copy", "Ctrl+C"},
                              {"EditPaste", "&Paste", "Ctrl+V"}, {"EditClear", "&Delete", ""},
                              {"EditSeparator2", "", ""},      {"EditSelectAll", "Select &All", "Ctrl+A"}};
    const QList<QAction*> actions = edit->menu()->actions();
    // Must hold before the loop, which indexes both lists up to 7.
    ASSERT_EQ(actions.size(), 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(editItems[i].name);
        EXPECT_EQ(actions[i]->objectName(), editItems[i].name);
        EXPECT_EQ(actions[i]->isSeparator(), QString::fromLatin1(editItems[i].text).isEmpty());
        EXPECT_EQ(actions[i]->text(), editItems[i].text);
        EXPECT_EQ(actions[i]->shortcut(), QKeySequence(QString::fromLatin1(editItems[i].shortcut)));
    }
}

// Each key pressed on the focused control as a person presses it; the names focus visits.
QStringList walkFocus(Qt::Key key, int presses)
{
    // Some control must already hold the focus. The focus widget is asked for again on each press,
    // so every press starts from where the last one led.
    QStringList visited;
    for (int i = 0; i < presses; ++i) {
        // Shift+Tab arrives from a keyboard as Backtab with Shift held, so the modifier goes with
        // that key alone.
        QKeyEvent press(QEvent::KeyPress, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &press);
        visited << QApplication::focusWidget()->objectName();
    }
    return visited;
}

struct FocusWalk {
    const char* scenario;
    Qt::Key key;
    const char* visits;   // from the port menu, a full round
};

// Lets a failing case print its scenario instead of the raw bytes of the struct.
void PrintTo(const FocusWalk& walk, std::ostream* os) { *os << walk.scenario; }

class StartStateFocus : public StartState, public ::testing::WithParamInterface<FocusWalk> {};

// The order a person reads the window in: the Comms box top down, then the Update box top down
// (Browse sits above Update), then Close; labels, the light and the bar are passed over.
TEST_P(StartStateFocus, WithEveryControlEnabledFocusFollowsTheScreen)
{
    Window1& w = open();
    // These four start disabled, and Tab passes over disabled controls, so without this the walk
    // would visit Close alone.
    for (QWidget* c : std::initializer_list<QWidget*>{w.PUPorts, w.btnConnect, w.btnUpdate, w.cmdBrowse})
        c->setEnabled(true);
    w.show();
    // focusWidget() answers only for the active window; without this the assertion below would
    // find null.
    QApplication::setActiveWindow(&w);
    w.PUPorts->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), w.PUPorts);

    // Five controls take part, so the fifth press must come back to PUPorts. An extra stop
    // anywhere, such as a label, would shift the names and fail the comparison.
    EXPECT_EQ(walkFocus(GetParam().key, 5).join(QLatin1Char(' ')), QString::fromLatin1(GetParam().visits));
}

// The Backtab round is the Tab round walked in reverse, both ending on the port menu where they
// began.
INSTANTIATE_TEST_SUITE_P(
    Keys, StartStateFocus,
    ::testing::Values(FocusWalk{"Tab", Qt::Key_Tab, "btnConnect cmdBrowse btnUpdate btnClose PUPorts"},
                      FocusWalk{"Backtab", Qt::Key_Backtab, "btnClose btnUpdate cmdBrowse btnConnect PUPorts"}),
    [](const auto& info) { return std::string(info.param.scenario); });

// Browse, a file, then Tab and Space: the file's update starts, Close is never pressed.
TEST_F(StartState, AfterBrowseChoosesAFileTabAndSpaceStartTheUpdate)
{
    Window1& w = openConnected();
    w.show();
    QApplication::setActiveWindow(&w);
    w.cmdBrowse->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), w.cmdBrowse);
    // The answer is queued before Space is pressed, because the press itself leads to the file
    // being asked for.
    desktop.fileAnswers.push_back(writeFile(QStringLiteral("fw.hex"), "a\n;\n"));
    // A button clicks when Space is released, so the press alone would not do.
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent space(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(w.cmdBrowse, &space);
    }
    // Update starts disabled and is enabled by the loaded file. Were it still disabled, Tab would
    // skip it and the failure below would mislead.
    ASSERT_TRUE(w.btnUpdate->isEnabled()) << "the file did not load";

    EXPECT_EQ(walkFocus(Qt::Key_Tab, 1), QStringList{"btnUpdate"});
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent space(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(QApplication::focusWidget(), &space);
    }
    EXPECT_TRUE(w.FLASHUPDATE());
    // Had the focus landed on Close instead, Space would have closed the window and the port.
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(serial->IsOpen());
}

TEST_F(StartState, ReturnAndEscapePressNoButton)
{
    Window1& w = openConnected();
    w.show();
    QApplication::setActiveWindow(&w);
    // Both buttons leave a trace if pressed: Browse asks for a file, Close hides the window and
    // shuts the port. The checks after the loop look for exactly those traces.
    for (QPushButton* button : {w.cmdBrowse, w.btnClose}) {
        button->setFocus();
        for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(button, &press);
        }
    }
    EXPECT_TRUE(desktop.fileTypesAsked.empty());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(serial->IsOpen());
}

TEST_F(StartState, CloseShutsThePortThenTheWindowAndSendsNothingMore)
{
    Window1& w = openConnected();
    w.show();
    w.btnClose->click();
    EXPECT_FALSE(serial->IsOpen());
    EXPECT_FALSE(w.isVisible());
    // The close is the last thing the port recorded, so no recorded event follows it.
    EXPECT_EQ(serial->events.last(), "close");
    // This timer runs from the moment the window opens, so closing has to stop it.
    EXPECT_FALSE(w.TimerSendLine().enabled);
    EXPECT_FALSE(w.TimerSendFile().enabled);
}

TEST_F(StartState, CloseWithNoPortEverOpenedJustClosesTheWindow)
{
    Window1& w = open();
    w.show();
    w.btnClose->click();
    EXPECT_FALSE(w.isVisible());
    // Closing must not touch a port that was not opened, not even by opening it first.
    EXPECT_EQ(serial->openCount, 0);
}

} // namespace
} // namespace tovrel::testing
