#include "ui/Oval.h"

#include <QPainter>

namespace tovrel {

Oval::Oval(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    // It fills its own corners with the window's colour: a see-through light would have the group
    // box behind it repainted with it, once a frame during an update.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QString Oval::colourName(const QColor& color)
{
    const QRgb rgb = color.rgb() & 0xFFFFFF;
    if (rgb == 0xFF0000)
        return QStringLiteral("Red");
    if (rgb == 0x00FF00)
        return QStringLiteral("Green");
    return color.name();
}

void Oval::showFill()
{
    if (m_shown == m_fill)
        return;
    m_shown = m_fill;
    update();
}

void Oval::paintEvent(QPaintEvent*)
{
    m_shown = m_fill;
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(BorderColor, BorderWidth));
    painter.setBrush(m_fill);
    const qreal inset = BorderWidth / 2.0;
    painter.drawEllipse(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
}

} // namespace tovrel
