#pragma once

#include <QByteArray>
#include <QString>

namespace tovrel {

// What the link to the device tells the faces. Every function has an empty default.
class LinkObserver {
public:
    virtual ~LinkObserver() = default;

    // Bytes arrived from the device (the activity light).
    virtual void bytesArrived() {}
    // Ports are listed after none was, or one adapter is there to take (watchForPorts).
    virtual void portsAppeared() {}
    // Outside an update: a chunk that held a CR, to be shown now.
    virtual void dataLine(const QByteArray& chunk) { (void)chunk; }
    // The open port went away and has been closed. During an update, which had ended by then,
    // `line` is the line in flight (from 1; 0 before the first) of `lines`.
    virtual void portLost(const QString& port, bool duringUpdate, int line, int lines)
    {
        (void)port, (void)duringUpdate, (void)line, (void)lines;
    }
};

} // namespace tovrel
