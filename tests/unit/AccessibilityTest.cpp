/*
 * Checks what assistive technology gets from the window, by asking QAccessible for a control's
 * interface instead of relying on widget properties alone. Each test opens a connected window
 * first; where the answer depends on the device, it feeds bytes to the fake serial port and asks
 * again, so that fixed names are told apart from values that change.
 */
#include "fakes/WindowFixture.h"
#include "ui/Listbox.h"
#include "ui/Oval.h"

#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace tovrel::testing {
namespace {

// What a screen reader gets for a control.
QString spoken(QObject* control, QAccessible::Text text)
{
    // Qt's accessibility cache owns the interface, so it is not deleted here. A control without
    // one gives a text that equals none of the expected ones, and the check fails instead of
    // dereferencing null.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
    return face ? face->text(text) : QStringLiteral("<no interface>");
}

QAccessible::Role roleOf(QObject* control)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
    return face ? face->role() : QAccessible::NoRole;
}

using Accessibility = WindowFixture;

TEST_F(Accessibility, EveryControlHasANameAReaderCanSpeak)
{
    Window1& w = openConnected();
    const std::vector<std::pair<QWidget*, QString>> controls = {
        {w.GBComms, "Comms"},
        {w.btnConnect, "Connect"},
        {w.Oval1, "Device activity light, changes colour whenever the device sends data"},
        {w.GBOps, "Update"},
        {w.btnUpdate, "Update"},
        {w.cmdBrowse, "Browse"},
        {w.lblInfo, "Status"},
        {w.ProgressBar1, "Update progress"},
        {w.lblFileName, "Update file"},
        {w.lblData, "Device data"},
        {w.Listbox1, "Lines of the update file"},
        {w.btnClose, "Close"},
    };
    for (const auto& [control, name] : controls)
        EXPECT_EQ(spoken(control, QAccessible::Name), name) << control->objectName().toStdString();
    // Linux readers name a combo box by its text and speak its description after it.
    EXPECT_FALSE(spoken(w.PUPorts, QAccessible::Name).isEmpty());
    EXPECT_EQ(spoken(w.PUPorts, QAccessible::Description), "Serial port of the device");
    // The widget's own property is pinned here, because the spoken name above is only required not
    // to be empty.
    EXPECT_EQ(w.PUPorts->accessibleName(), "Serial port");
    EXPECT_EQ(roleOf(w.ProgressBar1), QAccessible::ProgressBar);
    EXPECT_EQ(roleOf(w.Oval1), QAccessible::Indicator);
}

TEST_F(Accessibility, LabelsAreNamedByRoleAndSpeakWhatTheyShowNow)
{
    Window1& w = openConnected();
    EXPECT_EQ(roleOf(w.lblInfo), QAccessible::StaticText);
    EXPECT_EQ(spoken(w.lblInfo, QAccessible::Value), "Connected to Tovrel on port: usbserial-A1");
    EXPECT_EQ(spoken(w.lblInfo, QAccessible::Description), "Connected to Tovrel on port: usbserial-A1");
    serial->feed("T=21.5\r");
    // A chunk holding a CR reaches the label 50 ms after it arrives; asked earlier, the value
    // would not be this line yet.
    clock.advance(50);
    EXPECT_EQ(spoken(w.lblData, QAccessible::Name), "Device data");
    EXPECT_EQ(spoken(w.lblData, QAccessible::Value), "T=21.5");
}

TEST_F(Accessibility, TheLightSaysItsColourAsItChanges)
{
    Window1& w = openConnected();
    EXPECT_EQ(spoken(w.Oval1, QAccessible::Description), "Red");
    // Each chunk flips the light, so the second brings it back to red. The clock stands still
    // here: the description has to be right at once, before any later repaint.
    serial->feed("a");
    EXPECT_EQ(spoken(w.Oval1, QAccessible::Description), "Green");
    serial->feed("b");
    EXPECT_EQ(spoken(w.Oval1, QAccessible::Description), "Red");
}

} // namespace
} // namespace tovrel::testing
