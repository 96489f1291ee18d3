#include "RigInput.h"

#include <QByteArray>
#include <QMetaObject>
#include <QString>

#include <cstdio>
#include <thread>

namespace tovrel::rig {

// Windows has no readiness notice for a pipe or a file on standard input: a thread of its own
// reads it and hands each line to the event loop, in order.
RigInput::RigInput(std::function<void(const QString&)> onLine, std::function<void()> onEnd)
    : m_onLine(std::move(onLine)), m_onEnd(std::move(onEnd))
{
}

void RigInput::start()
{
    std::thread([this] {
        char chunk[4096];
        while (std::fgets(chunk, sizeof chunk, stdin)) {
            QByteArray line(chunk);
            QMetaObject::invokeMethod(this, [this, line] {
                m_pending += line;
                readChunk();
            }, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(this, [this] { finish(); }, Qt::QueuedConnection);
    }).detach();
}

void RigInput::readChunk()
{
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        m_onLine(QString::fromUtf8(line));
    }
}

void RigInput::finish()
{
    if (m_ended)
        return;
    m_ended = true;
    // A last line without its newline is still a command.
    if (!m_pending.isEmpty()) {
        QByteArray line = m_pending;
        m_pending.clear();
        if (line.endsWith('\r'))
            line.chop(1);
        m_onLine(QString::fromUtf8(line));
    }
    m_onEnd();
}

} // namespace tovrel::rig
