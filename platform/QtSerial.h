#pragma once

#include "platform/Serial.h"

#include <QSerialPort>

#include <memory>
#include <vector>

namespace tovrel {

// The system's ports as Qt lists them.
class QtSerialSystem : public SerialSystem {
public:
    QtSerialSystem();
    ~QtSerialSystem() override;
    int SerialPortCount() override;
    std::optional<SerialPort> SerialPortAt(int index) override;
    std::optional<SerialPort> SerialPortByPath(const QString& path) override;
    // Linux, where udev runs: its monitor says when a serial device comes or goes.
    bool watch(std::function<void()> changed) override;
    void stopWatching() override;

private:
    struct UdevMonitor;
    std::unique_ptr<UdevMonitor> m_monitor;
};

// A list of named ports; the test rig builds it from its command line and changes it as a device
// would be plugged in or out.
class ListedSerialSystem : public SerialSystem {
public:
    void add(const QString& name, const QString& path) { m_ports.push_back({name, path}); }
    // False when no port has that name.
    bool remove(const QString& name);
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
    bool IsOpen() const override { return m_port && m_port->isOpen(); }
    int LastErrorCode() const override { return m_lastError; }
    QByteArray ReadAll() override;
    void Write(const QByteArray& data) override;
    void Flush() override;
    qint64 BytesToWrite() const override;
    void Close() override;
    int lineBaud() const override;

private:
    bool settingsSupported() const;
    void applySettings(QSerialPort& port) const;
    void adopt(std::unique_ptr<QSerialPort> port, const QString& path);
    void onError(QSerialPort::SerialPortError error);
    bool lineHungUp() const;
    int classifyOpenFailure(const QString& path, QSerialPort::SerialPortError error) const;

    // Null until the first open; replaced only by a port that has opened.
    std::unique_ptr<QSerialPort> m_port;
    QString m_openPath;
    // Read straight from the line in the open itself, before Qt's read notifier can have seen it,
    // so a direct read never races Qt's own.
    void takeWhatWaitsAtOpen();
    QByteArray m_waitingAtOpen;
    bool m_writesDirectly = false;
    // Its driver's adapter sends at the line's rate (read from the system's own sysfs).
    bool m_paced = false;
    int m_lastError = kSerialNoError;
};

} // namespace tovrel
