#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>

class QSocketNotifier;

namespace tovrel::rig {

// Reads command lines from standard input inside the event loop, so the window keeps running
// while no command comes.
class RigInput : public QObject {
public:
    RigInput(std::function<void(const QString& line)> onLine, std::function<void()> onEnd);
    // Begins listening; the end callback may run at once when there is no input at all.
    void start();

private:
    void readChunk();
    // Says each whole line in m_pending (its CR before the LF dropped); keeps what follows.
    void takeLines();
    void finish();

    std::function<void(const QString&)> m_onLine;
    std::function<void()> m_onEnd;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_pending;
    bool m_ended = false;
};

} // namespace tovrel::rig
