// Text that does not fit is shortened with an ellipsis, never cut, and is then the tooltip; at the
// default font everything fits as the geometry gives it.
#include "fakes/WindowFixture.h"
#include "ui/PortMenu.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>

namespace tovrel::testing {
namespace {

const QString kEllipsis = QStringLiteral("\u2026");

// The tests compare shownText(), what is drawn, with text() and the tooltip, which keep the whole
// string.
class ShortenedText : public WindowFixture {
protected:
    // Connected on two ports (the menu enabled), shown, with the font at `points` (0: default).
    Window1& openShown(int points)
    {
        system.add(QStringLiteral("ttyUSB0"));
        system.add(QStringLiteral("ttyUSB1"));
        Window1& w = open();
        // Entry 0 is the prompt, so 1 is the first port added. A port has to be chosen before the
        // click, because btnConnect starts disabled and a disabled button ignores click().
        w.PUPorts->setCurrentIndex(1);
        w.btnConnect->click();
        if (points > 0) {
            QFont font = w.font();
            font.setPointSize(points);
            w.setFont(font);
        }
        w.show();
        // Showing and resizing post events; they are run here so that the caller finds the window
        // laid out and painted.
        QApplication::processEvents();
        return w;
    }

    static void painted() { QApplication::processEvents(); }
};

TEST_F(ShortenedText, AtTheDefaultFontEverythingFits)
{
    Window1& w = openShown(0);
    load(writeFile(QStringLiteral("firmware-v2.HEX"), "a\n"));
    serial->feed("T=21.5 C\r");
    // The fed line reaches lblData only after the test clock has moved on.
    clock.advance(50);
    painted();
    EXPECT_EQ(w.lblFileName->shownText(), "Selected file: firmware-v2.HEX");
    EXPECT_EQ(w.lblData->shownText(), "T=21.5 C");
    // The cast is unchecked: it holds only as long as the window creates PUPorts as a PortMenu.
    EXPECT_EQ(static_cast<PortMenu*>(w.PUPorts)->shownText(), "ttyUSB0");
    w.PUPorts->setCurrentIndex(0);
    painted();
    EXPECT_EQ(static_cast<PortMenu*>(w.PUPorts)->shownText(), "SELECT PORT");
    // A text that fits leaves no tooltip behind.
    EXPECT_TRUE(w.lblFileName->toolTip().isEmpty());
}

TEST_F(ShortenedText, ALongFileNameIsShortenedInItsMiddleAndTheReasonStaysWhole)
{
    Window1& w = openShown(0);
    const QString name = QStringLiteral("tovrel-controller-firmware-release-candidate-2026-12-15-final.HEX");
    // The length is given because a QByteArray made from the bare literal would end at the NUL and
    // leave the file empty.
    load(writeFile(name, QByteArray("\0", 1)));
    painted();
    const QString shown = w.lblFileName->shownText();
    EXPECT_TRUE(shown.contains(kEllipsis)) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(": binary (NUL bytes)"))
        << shown.toStdString();
    EXPECT_EQ(w.lblFileName->toolTip(), w.lblFileName->text());

    // The same long name with readable content: now the name ends the text, so both its start and
    // its extension must survive around the ellipsis.
    load(writeFile(name, "a\n"));
    painted();
    const QString selected = w.lblFileName->shownText();
    EXPECT_TRUE(selected.startsWith("Selected file: tovrel")) << selected.toStdString();
    EXPECT_TRUE(selected.contains(kEllipsis)) << selected.toStdString();
    EXPECT_TRUE(selected.endsWith("final.HEX")) << selected.toStdString();
}

TEST_F(ShortenedText, WithALargerFontTextsEndInAnEllipsisAndTheirWholeTextIsTheTooltip)
{
    Window1& w = openShown(14);
    load(writeFile(QStringLiteral("firmware-v2.HEX"), "a\n"));
    serial->feed("T=21.5 C, humidity 40 %, pressure 1013 hPa, battery 3.7 V\r");
    clock.advance(50);
    // The prompt is wider than ttyUSB0, so the menu's text overflows at this size as well.
    w.PUPorts->setCurrentIndex(0);
    painted();

    const QString file = w.lblFileName->shownText();
    EXPECT_TRUE(file.startsWith("Selected file: ")) << file.toStdString();
    // The file name loses its middle, so the ellipsis may stand anywhere in the text; the data
    // line and the menu below lose their end.
    EXPECT_TRUE(file.contains(kEllipsis)) << file.toStdString();
    EXPECT_EQ(w.lblFileName->toolTip(), "Selected file: firmware-v2.HEX");

    const QString data = w.lblData->shownText();
    EXPECT_TRUE(data.startsWith("T=21.5 C")) << data.toStdString();
    EXPECT_TRUE(data.endsWith(kEllipsis)) << data.toStdString();
    EXPECT_EQ(w.lblData->toolTip(), w.lblData->text());

    auto* menu = static_cast<PortMenu*>(w.PUPorts);
    EXPECT_TRUE(menu->shownText().endsWith(kEllipsis)) << menu->shownText().toStdString();
    EXPECT_EQ(menu->toolTip(), "SELECT PORT");
}

TEST_F(ShortenedText, TheStatusThatDoesNotFitItsTwoLinesEndsInAnEllipsis)
{
    Window1& w = openShown(14);
    // Losing the port puts a message into lblInfo that is too long for two lines at 14 points.
    serial->unplug();
    painted();
    const QString shown = w.lblInfo->shownText();
    EXPECT_TRUE(shown.startsWith("Tovrel disconnected")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(kEllipsis)) << shown.toStdString();
    EXPECT_EQ(w.lblInfo->toolTip(), w.lblInfo->text());
}

} // namespace
} // namespace tovrel::testing
