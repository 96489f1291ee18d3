#pragma once

#include "platform/Serial.h"

#include <QSerialPort>

#include <vector>

namespace tovrel {

// The system's ports as Qt lists them.
class QtSerialSystem : public SerialSystem {
public:
    int SerialPortCount() override;
    std::optional<SerialPort> SerialPortAt(int index) override;
    std::optional<SerialPort> SerialPortByPath(const QString& path) override;
};

// A fixed list of named ports; the test rig builds it from its command line.
class ListedSerialSystem : public SerialSystem {
public:
    void add(const QString& name, const QString& path) { m_ports.push_back({name, path}); }
    int SerialPortCount() override { return static_cast<int>(m_ports.size()); }
    std::optional<SerialPort> SerialPortAt(int index) override;
    std::optional<SerialPort> SerialPortByPath(const QString& path) override;

private:
    std::vector<SerialPort> m_ports;
};

class QtSerial : public Serial {
public:
    QtSerial();
    ~QtSerial() override;

    bool Open() override;
    bool IsOpen() const override { return m_port.isOpen(); }
    int LastErrorCode() const override { return m_lastError; }
    QByteArray ReadAll() override;
    void Write(const QByteArray& data) override;
    void Flush() override;
    void Close() override;

private:
    void onError(QSerialPort::SerialPortError error);
    bool lineHungUp();
    int classifyOpenFailure(const QString& path, QSerialPort::SerialPortError error) const;

    QSerialPort m_port;
    int m_lastError = kSerialNoError;
};

} // namespace tovrel
