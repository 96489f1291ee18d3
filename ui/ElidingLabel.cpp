/*
 * Fits a label's text to its current size each time it is painted, leaving the stored text whole.
 * The setText overloads record which part may be shortened, shownText picks the one-line or the
 * wrapped method, and paintEvent draws the result. The recorded part is used only on one line;
 * wrapped text is shortened at its end.
 */
#include "ui/ElidingLabel.h"

#include <QPainter>
#include <QStyle>

namespace tovrel {

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

} // namespace

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent)
{
}

void ElidingLabel::setText(const QString& text)
{
    m_partFrom = -1;
    m_partLength = 0;
    QLabel::setText(text);
}

void ElidingLabel::setText(const QString& before, const QString& part, const QString& after)
{
    // The base class is called directly, as the one-argument overload would mark the text as
    // having no part.
    QLabel::setText(before + part + after);
    m_partFrom = before.size();
    m_partLength = part.size();
}

QString ElidingLabel::shortenedOneLine(int width) const
{
    const QFontMetrics metrics = fontMetrics();
    const QString whole = text();
    if (metrics.horizontalAdvance(whole) <= width)
        return whole;
    if (m_partFrom >= 0) {
        const QString before = whole.left(m_partFrom);
        const QString after = whole.mid(m_partFrom + m_partLength);
        // With width 200, before 50 and after 60, the part gets 90.
        const int room = width - metrics.horizontalAdvance(before) - metrics.horizontalAdvance(after);
        if (room > metrics.horizontalAdvance(kEllipsis))
            return before + metrics.elidedText(whole.mid(m_partFrom, m_partLength), Qt::ElideMiddle, room) + after;
        // Too narrow even for the fixed texts: what comes after the name (a reason) stays whole.
        if (!after.isEmpty())
            return metrics.elidedText(whole, Qt::ElideLeft, width);
    }
    return metrics.elidedText(whole, Qt::ElideRight, width);
}

QString ElidingLabel::shortenedWrapped(const QRect& room) const
{
    const QFontMetrics metrics = fontMetrics();
    auto fits = [&](const QString& candidate) {
        // The height of 1 << 20 leaves wrapping unbounded, so the full height is measured; the
        // width test catches a word too long to wrap.
        const QRect needed = metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap, candidate);
        return needed.height() <= room.height() && needed.width() <= room.width();
    };
    const QString whole = text();
    if (fits(whole))
        return whole;
    // The longest start that fits with the ellipsis, cut after a whole word where there is one.
    qsizetype low = 0, high = whole.size();
    while (low < high) {
        // Rounding up keeps the search moving: with low 4 and high 5, mid is 5, while rounding
        // down would give 4 again and again.
        const qsizetype mid = (low + high + 1) / 2;
        if (fits(whole.left(mid) + kEllipsis))
            low = mid;
        else
            high = mid - 1;
    }
    qsizetype cut = low;
    const qsizetype space = whole.lastIndexOf(QLatin1Char(' '), low - 1);
    // Only a space in the second half counts: with low 20, one at 15 moves the cut, one at 6 would
    // lose too much.
    if (space > low / 2)
        cut = space;
    return whole.left(cut).trimmed() + kEllipsis;
}

QString ElidingLabel::shownText() const
{
    const QRect room = contentsRect();
    return wordWrap() ? shortenedWrapped(room) : shortenedOneLine(room.width());
}

void ElidingLabel::paintEvent(QPaintEvent* event)
{
    const QString shown = shownText();
    const bool shortened = shown != text();
    // Set here because a resize can change whether the text fits.
    setToolTip(shortened ? text() : QString());
    if (!shortened) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const int flags = static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())) |
                      (wordWrap() ? Qt::TextWordWrap : 0);
    style()->drawItemText(&painter, contentsRect(), flags, palette(), isEnabled(), shown, foregroundRole());
}

} // namespace tovrel
