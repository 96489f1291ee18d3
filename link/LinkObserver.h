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
    // The open port reported an error; a hung-up line is closed on a later turn of the loop.
    virtual void portError() {}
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

// What the link hands to whoever frames the device's bytes (the update job). Every function has
// an empty default.
class LinkTraffic {
public:
    // Where an update stood when the port went.
    struct Standing {
        bool duringUpdate = false;
        // The line in flight (from 1; 0 before the first) of `lines`.
        int line = 0;
        int lines = 0;
    };

    virtual ~LinkTraffic() = default;

    // What waited on the line when the port opened.
    virtual void waited(const QByteArray& bytes) { (void)bytes; }
    // A chunk from the device, after the observer heard bytes arrive.
    virtual void received(const QByteArray& bytes) { (void)bytes; }
    // The open port went away and is about to be closed: what was under way ends first.
    virtual Standing portGoing() { return {}; }
    // The port has been closed.
    virtual void portGone() {}
};

} // namespace tovrel
