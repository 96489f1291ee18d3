#pragma once

#include <QColor>
#include <QWidget>

namespace tovrel {

// A filled ellipse with a border: the activity light. A fast transfer changes its colour once per
// line; it is painted when the window's frame step calls showFill, at most once a frame. Its
// accessible description names the colour it has now.
class Oval : public QWidget {
public:
    explicit Oval(QWidget* parent = nullptr);

    // "Red", "Green", or #rrggbb for any other colour.
    static QString colourName(const QColor& color);

    QColor FillColor() const { return m_fill; }
    void setFillColor(const QColor& color) { m_fill = color; }
    QColor BorderColor = Qt::black;
    int BorderWidth = 1;

    // Paints the colour if it is not the one painted last.
    void showFill();
    bool fillShown() const { return m_shown == m_fill; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill = Qt::white;
    QColor m_shown = Qt::white;
};

} // namespace tovrel
