#include "ui/Oval.h"

#include <QPainter>

namespace tovrel {

namespace {

constexpr qint64 kFrameMs = 16;

} // namespace

Oval::Oval(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    m_repaintLater.setSingleShot(true);
    connect(&m_repaintLater, &QTimer::timeout, this, [this] { update(); });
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

void Oval::setFillColor(const QColor& color)
{
    if (color == m_fill)
        return;
    m_fill = color;
    // Its colour is not left to sight alone.
    setAccessibleDescription(colourName(color));
    if (m_repaintLater.isActive())
        return;
    const qint64 sincePaint = m_lastPaint.isValid() ? m_lastPaint.elapsed() : kFrameMs;
    if (sincePaint >= kFrameMs)
        update();
    else
        m_repaintLater.start(static_cast<int>(kFrameMs - sincePaint));
}

void Oval::paintEvent(QPaintEvent*)
{
    m_lastPaint.restart();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(BorderColor, BorderWidth));
    painter.setBrush(m_fill);
    const qreal inset = BorderWidth / 2.0;
    painter.drawEllipse(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
}

} // namespace tovrel
