#pragma once

#include <functional>

class QAccessibleEvent;

namespace tovrel {

// Everything the window tells assistive technology goes through here, to Qt's accessibility
// update. A listener, when set, hears each event as well: Qt hands events on only while a
// screen reader is active, which no test display has.
void announce(QAccessibleEvent* event);
void setAnnouncementListener(std::function<void(QAccessibleEvent*)> listener);

} // namespace tovrel
