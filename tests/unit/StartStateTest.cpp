#include "fakes/WindowFixture.h"
#include "ui/Listbox.h"
#include "ui/Oval.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace tovrel::testing {
namespace {

using StartState = WindowFixture;

TEST_F(StartState, NoPort_AllButCloseDisabledAndNotDetectedShown)
{
    Window1& w = open();
    EXPECT_FALSE(w.PUPorts->isEnabled());
    EXPECT_FALSE(w.btnConnect->isEnabled());
    EXPECT_FALSE(w.cmdBrowse->isEnabled());
    EXPECT_FALSE(w.btnUpdate->isEnabled());
    EXPECT_TRUE(w.btnClose->isEnabled());
    EXPECT_EQ(w.lblInfo->text(),
              "Tovrel not dectected. Check your computer's com port settings and try again.");
    EXPECT_EQ(serial->openCount, 0);
}

} // namespace
} // namespace tovrel::testing
