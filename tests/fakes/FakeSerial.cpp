/*
 * Stands in for a serial port and the system's port list, with no hardware behind them. Calls on
 * the port append to one event log, so a test can check the order of opens, flushes and writes.
 * Incoming bytes take the path from feed() through the waiting buffer to ReadAll(), while outgoing
 * ones collect in writes, one entry per Write() on an open port.
 */
#include "fakes/FakeSerial.h"

namespace tovrel::testing {

int FakeSerialSystem::SerialPortCount()
{
    ++countReads;
    if (countSequence.empty())
        return static_cast<int>(ports.size());
    // The read was counted above, so the first takes entry 0, and the last entry repeats: {2, 3}
    // gives 2, 3, 3.
    const size_t at = std::min(static_cast<size_t>(countReads - 1), countSequence.size() - 1);
    return countSequence[at];
}

std::optional<SerialPort> FakeSerialSystem::SerialPortAt(int index)
{
    // A scripted count can exceed the ports held, so an index below that count may still find
    // none.
    if (index < 0 || index >= static_cast<int>(ports.size()))
        return std::nullopt;
    return ports[static_cast<size_t>(index)];
}

std::optional<SerialPort> FakeSerialSystem::SerialPortByPath(const QString& path)
{
    return findSerialPortByPath(ports, path);
}

bool FakeSerialSystem::watch(std::function<void()> changed)
{
    if (!canTell)
        return false;
    m_changed = std::move(changed);
    return true;
}

void FakeSerialSystem::stopWatching()
{
    ++stopWatchingCalls;
    m_changed = nullptr;
}

bool FakeSerialSystem::tellChanged()
{
    if (!m_changed)
        return false;
    m_changed();
    return true;
}

bool FakeSerial::Open()
{
    ++openCount;
    // A failed open leaves an open port open, as the real one does.
    if (!serialPort()) {
        m_lastError = kSerialNoPortAssigned;
        events << QStringLiteral("open-failed");
        return false;
    }
    const QString path = serialPort()->Path;
    // As the real port: settings it cannot take fail the open before the device is tried.
    if (!line.supported()) {
        m_lastError = kSerialUnsupportedSettings;
        events << QStringLiteral("open-failed ") + path;
        return false;
    }
    if (failingPaths.contains(path)) {
        m_lastError = failingPaths.value(path);
        events << QStringLiteral("open-failed ") + path;
        return false;
    }
    m_open = true;
    m_lastError = kSerialNoError;
    events << QStringLiteral("open ") + path;
    return true;
}

QByteArray FakeSerial::ReadAll()
{
    QByteArray bytes = waiting;
    waiting.clear();
    return bytes;
}

void FakeSerial::Write(const QByteArray& data)
{
    if (!m_open) {
        events << QStringLiteral("write-closed");
        return;
    }
    writes.push_back(data);
    if (holdOutput)
        m_queued += data.size();
    events << QStringLiteral("write ") + QString::fromLatin1(data.toHex());
}

void FakeSerial::Flush()
{
    events << QStringLiteral("flush");
}

void FakeSerial::Close()
{
    // Closing a closed port logs nothing.
    if (m_open)
        events << QStringLiteral("close");
    m_open = false;
    m_queued = 0;
}

void FakeSerial::unplug()
{
    if (!m_open)
        return;
    // Closed before the loss is raised, so a handler already finds the port shut.
    m_open = false;
    m_queued = 0;
    events << QStringLiteral("lost");
    raiseLost();
}

void FakeSerial::feed(const QByteArray& chunk)
{
    // A closed port hears nothing.
    if (!m_open)
        return;
    // Appended, not replaced: bytes left unread join the next chunk.
    waiting += chunk;
    raiseDataAvailable();
}

QByteArray FakeSerial::takeWritten()
{
    QByteArray joined;
    // m_taken keeps its place between calls, so each call returns just the writes since the last,
    // or an empty array.
    for (; m_taken < writes.size(); ++m_taken)
        joined += writes[m_taken];
    return joined;
}

} // namespace tovrel::testing
