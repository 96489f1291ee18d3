#pragma once

#include <QColor>
#include <QWidget>

namespace tovrel {

// A filled ellipse with a border: the activity light.
class Oval : public QWidget {
public:
    explicit Oval(QWidget* parent = nullptr);

    QColor FillColor() const { return m_fill; }
    void setFillColor(const QColor& color);
    QColor BorderColor = Qt::black;
    int BorderWidth = 1;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill = Qt::white;
};

} // namespace tovrel
