#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace tovrel {

// A filled ellipse with a border: the activity light. Its accessible description names its colour.
class Oval : public QWidget {
public:
    explicit Oval(QWidget* parent = nullptr);

    // "Red", "Green", or #rrggbb for any other colour.
    static QString colourName(const QColor& color);

    QColor FillColor() const { return m_fill; }
    void setFillColor(const QColor& color);
    QColor BorderColor = Qt::black;
    int BorderWidth = 1;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill = Qt::white;
    // A fast transfer changes the light once per line; drawing it more often than a screen
    // shows frames would only slow the transfer.
    QElapsedTimer m_lastPaint;
    QTimer m_repaintLater;
};

} // namespace tovrel
