#include "RigInput.h"

#include <QByteArray>
#include <QMetaObject>

#include <cstdio>
#include <thread>

namespace tovrel::rig {

// Windows has no readiness notice for a pipe or a file on standard input: a thread of its own
// reads it and hands each line to the event loop, in order.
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
    takeLines();
}

} // namespace tovrel::rig
