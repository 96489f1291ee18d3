#pragma once

#include <QLabel>

namespace tovrel {

// A label whose text, when it does not fit, is shortened with an ellipsis rather than cut: at its
// end, or in the middle of one part only (a file's name between fixed texts, so the reason after
// it stays whole). A label that wraps ends its last line in the ellipsis. text() stays the whole
// text, and so is the tooltip while the text is shortened.
class ElidingLabel : public QLabel {
public:
    explicit ElidingLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    // before + part + after, of which only part may be shortened, in its middle.
    void setText(const QString& before, const QString& part, const QString& after);

    // What is painted: the text, or its shortened form.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString shortenedOneLine(int width) const;
    QString shortenedWrapped(const QRect& room) const;

    qsizetype m_partFrom = -1;
    qsizetype m_partLength = 0;
};

} // namespace tovrel
