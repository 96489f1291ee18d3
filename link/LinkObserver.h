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
    // The open port went away and has been closed while nothing was under way on it (an update that
    // was is told as that update's end, to the update's observer).
    virtual void portLost(const QString& port) { (void)port; }
};

// What the link hands to whoever frames the device's bytes (the update job). Every function has
// an empty default.
class LinkTraffic {
public:
    virtual ~LinkTraffic() = default;

    // What waited on the line when the port opened.
    virtual void waited(const QByteArray& bytes) { (void)bytes; }
    // A chunk from the device, after the observer heard bytes arrive.
    virtual void received(const QByteArray& bytes) { (void)bytes; }
    // The open port went away and is about to be closed: what was under way ends first.
    virtual void portGoing() {}
    // The port has been closed. True when what was under way ended with it and has been told so:
    // the link's observer then hears nothing more of the loss.
    virtual bool portGone() { return false; }
};

} // namespace tovrel
