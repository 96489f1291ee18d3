#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

namespace tovrel {
class Window1;
}

namespace tovrel::rig {

class RigDesktop;

// Runs the command stream on the GUI thread: one command at a time, in the order received,
// each answered by exactly one line of compact JSON.
class RigCommands : public QObject {
public:
    using ReplyWriter = std::function<bool(const QByteArray& line)>;

    RigCommands(Window1& window, RigDesktop& desktop, ReplyWriter writeReply);

    void enqueue(const QString& line);
    // No more commands will come: once the queue is done, the rig quits.
    void endOfInput();

private:
    void runQueued();
    // The reply, or nullopt when the command answers later by itself.
    std::optional<QJsonObject> execute(const QString& line);
    QJsonObject click(const QString& name);
    QJsonObject pick(const QString& argument);
    QJsonObject plug(bool in, const QString& argument);
    QJsonObject key(const QString& name);
    std::optional<QJsonObject> wait(const QString& argument);
    std::optional<QJsonObject> until(const QString& argument);
    void reply(const QJsonObject& answer);
    void quit();

    Window1& m_window;
    RigDesktop& m_desktop;
    ReplyWriter m_writeReply;
    std::deque<QString> m_queue;
    // Set while a command runs, also through nested event loops (modal dialogs) and waits.
    bool m_busy = false;
    bool m_inputEnded = false;
    bool m_quitting = false;
    QMetaObject::Connection m_untilCheck;
};

} // namespace tovrel::rig
