#pragma once

#include <QComboBox>

#include <functional>

namespace tovrel {

// The port menu. A port name longer than the menu is shortened with an ellipsis, never cut, and
// is then its tooltip; the open list shortens long names in their middle.
class PortMenu : public QComboBox {
public:
    explicit PortMenu(QWidget* parent = nullptr);

    // What the closed menu shows.
    QString shownText() const;

    // Called just before the list opens, so it can show the ports present now.
    std::function<void()> aboutToShow;
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textRoom() const;
};

} // namespace tovrel
