// What both systems' readers share: the constructor, lines cut from what was read, and the end.
#include "RigInput.h"

#include <QSocketNotifier>
#include <QString>

namespace tovrel::rig {

namespace {

QString commandOf(QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

} // namespace

RigInput::RigInput(std::function<void(const QString&)> onLine, std::function<void()> onEnd)
    : m_onLine(std::move(onLine)), m_onEnd(std::move(onEnd))
{
}

void RigInput::takeLines()
{
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        m_onLine(commandOf(line));
    }
}

void RigInput::finish()
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
    // A last line without its newline is still a command.
    if (!m_pending.isEmpty()) {
        const QByteArray line = m_pending;
        m_pending.clear();
        m_onLine(commandOf(line));
    }
    m_onEnd();
}

} // namespace tovrel::rig
