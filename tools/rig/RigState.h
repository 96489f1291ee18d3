#pragma once

#include <QJsonObject>
#include <QString>

#include <utility>
#include <vector>

class QWidget;

namespace tovrel {
class Window1;
}

namespace tovrel::rig {

class RigDesktop;

// The window's controls under their design names, in the order they were designed.
std::vector<std::pair<QString, QWidget*>> controlsOf(Window1& window);
// Null for a name that is no control of the window.
QWidget* controlByName(Window1& window, const QString& name);
// What a person reads on the control; empty for controls that show no text of their own.
QString captionOf(QWidget* control);

// Everything a test may look at: controls, properties, timers, serial line, window, screen,
// focus and the messages shown and questions asked so far.
QJsonObject stateOf(Window1& window, const RigDesktop& desktop);

} // namespace tovrel::rig
