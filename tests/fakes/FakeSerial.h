#pragma once

#include "platform/Serial.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>

#include <vector>

namespace tovrel::testing {

// A port list the test sets up. countSequence, when given, is what successive count reads
// report (the last value repeats), so a port can come or go in the middle of discovery.
class FakeSerialSystem : public SerialSystem {
public:
    std::vector<SerialPort> ports;
    std::vector<int> countSequence;
    int countReads = 0;

    void add(const QString& name) { ports.push_back({name, QStringLiteral("/dev/") + name}); }

    int SerialPortCount() override;
    std::optional<SerialPort> SerialPortAt(int index) override;
    std::optional<SerialPort> SerialPortByPath(const QString& path) override;
};

// A serial port that records what is written and flushed and lets the test feed received
// bytes in chunks, raising DataAvailable the way the event loop would.
class FakeSerial : public Serial {
public:
    // Device path -> error code that Open reports for it.
    QMap<QString, int> failingPaths;
    // Bytes that have arrived and not been read yet.
    QByteArray waiting;
    // "open <path>", "flush", "write <hex>", "close", in order.
    QStringList events;
    std::vector<QByteArray> writes;
    int openCount = 0;
    // When set, written bytes stay queued (as on a slow line) until drainOutput().
    bool holdOutput = false;
    // The rate the open line carries bytes at, as a USB adapter's UART does; 0 as a pty.
    int lineRate = 0;

    bool Open() override;
    bool IsOpen() const override { return m_open; }
    int LastErrorCode() const override { return m_lastError; }
    QByteArray ReadAll() override;
    void Write(const QByteArray& data) override;
    void Flush() override;
    qint64 BytesToWrite() const override { return m_queued; }
    void Close() override;
    int lineBaud() const override { return m_open ? lineRate : 0; }

    // One chunk from the device, followed by its data-available event; lost on a closed port.
    void feed(const QByteArray& chunk);
    void raiseError() { Serial::raiseError(); }
    // The device goes away: the port closes and says so.
    void unplug();
    // Everything written since the last call, joined.
    QByteArray takeWritten();
    // The queued bytes have gone out.
    void drainOutput() { m_queued = 0; }

private:
    bool m_open = false;
    qint64 m_queued = 0;
    int m_lastError = kSerialNoError;
    size_t m_taken = 0;
};

} // namespace tovrel::testing
