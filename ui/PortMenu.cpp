/*
 * Fits the port's name into the closed menu at each paint, and runs the aboutToShow hook before
 * the list opens.
 */
#include "ui/PortMenu.h"

#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace tovrel {

PortMenu::PortMenu(QWidget* parent) : QComboBox(parent)
{
    view()->setTextElideMode(Qt::ElideMiddle);
}

void PortMenu::showPopup()
{
    // The hook goes first, so rows it changes are there when the base class sizes and shows the
    // list.
    if (aboutToShow)
        aboutToShow();
    QComboBox::showPopup();
}

QRect PortMenu::textRoom() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
}

QString PortMenu::shownText() const
{
    return fontMetrics().elidedText(currentText(), Qt::ElideRight, textRoom().width());
}

void PortMenu::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QString shown = shownText();
    // Set at each paint, so it follows both name and width; a name that fits clears it.
    setToolTip(shown != currentText() ? currentText() : QString());
    option.currentText = shown;
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

} // namespace tovrel
