#include "ui/ProgressBar.h"

#include <QStyleOptionProgressBar>
#include <QStylePainter>

#include <algorithm>

namespace tovrel {

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setTextVisible(false);
}

void ProgressBar::setValue(int value)
{
    m_value = value;
}

int ProgressBar::filledPixels(int value) const
{
    const qint64 span = static_cast<qint64>(maximum()) - minimum();
    if (span <= 0 || value <= minimum())
        return 0;
    return static_cast<int>((static_cast<qint64>(std::min(value, maximum())) - minimum()) * width() / span);
}

void ProgressBar::showValue(bool now)
{
    if (m_shown == m_value)
        return;
    // A long file moves the fill by a pixel only every few lines: a frame paints only when it
    // moves; before the bar hides it paints the last value whatever.
    if (!now && filledPixels(m_shown) == filledPixels(m_value))
        return;
    m_shown = m_value;
    if (now && isVisible())
        repaint();
    else
        update();
}

QString ProgressBar::lineText() const
{
    return QStringLiteral("line %1 of %2").arg(m_value).arg(maximum());
}

void ProgressBar::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    option.progress = std::clamp(m_shown, minimum(), maximum());
    painter.drawControl(QStyle::CE_ProgressBar, option);
    m_painted = m_shown;
    ++m_paints;
}

} // namespace tovrel
