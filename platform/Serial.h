#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tovrel {

// One port of the system. Only Name is shown to the user; Path is what gets opened.
struct SerialPort {
    QString Name;
    QString Path;
};

// The system's list of serial ports.
class SerialSystem {
public:
    virtual ~SerialSystem() = default;
    virtual int SerialPortCount() = 0;
    // Empty when the port at that index has gone since the count was read.
    virtual std::optional<SerialPort> SerialPortAt(int index) = 0;
    // Finds a listed port by its device path, by "/dev/cu." + its name, or by its own name when
    // that name holds "COM".
    virtual std::optional<SerialPort> SerialPortByPath(const QString& path) = 0;
    // Calls `changed` whenever the system's ports may have changed (a device plugged in or out),
    // until stopWatching(). False where the system cannot tell: the caller then looks for itself.
    virtual bool watch(std::function<void()> changed)
    {
        (void)changed;
        return false;
    }
    virtual void stopWatching() {}
};

// Shared lookup rule, so the Qt list and the test lists resolve paths alike.
bool serialPortMatchesPath(const SerialPort& port, const QString& path);

// Error codes reported by Serial::LastErrorCode after a failed Open.
// openFailureMeaning() says each in words, with the fix where there is one.
enum SerialErrorCode : int {
    kSerialNoError = 0,
    kSerialNoPortAssigned = 1,
    kSerialNoSuchDevice = 2,
    kSerialPermissionDenied = 3,
    kSerialDeviceBusy = 4,
    kSerialUnsupportedSettings = 5,
    kSerialOpenFailed = 6,
    kSerialNotASerialPort = 7,
};

// What a failed open's code means ("permission denied"), and what the user can do about it
// (empty where nothing); the command line shows them apart.
QString openFailureReason(int code);
QString openFailureFix(int code);
// Both in one sentence for the window, ending in pressing Connect.
QString openFailureMeaning(int code);

// Line-setting codes of the serial service.
int baudRateForCode(int code);   // 0..15 -> 300 .. 230400; 0 for an unknown code
int dataBitsForCode(int code);   // 0..3 -> 5..8; 0 for an unknown code

// The Serial control of the window: one port, its line settings and its events.
class Serial {
public:
    virtual ~Serial() = default;

    void setSerialPort(std::optional<SerialPort> port) { m_port = std::move(port); }
    const std::optional<SerialPort>& serialPort() const { return m_port; }

    int Baud = 14;
    int Bits = 3;
    int Parity = 0;
    int Stop = 0;
    bool XON = false;
    bool CTS = false;
    bool DTR = false;

    // Opens the assigned port with the settings above. A port that is open already stays open
    // until the new one has opened, and stays open when it fails; on the same port the settings
    // are applied again and the line is kept.
    virtual bool Open() = 0;
    virtual bool IsOpen() const = 0;
    virtual int LastErrorCode() const = 0;
    // Every byte received and not yet read, also those that were waiting when the port opened.
    virtual QByteArray ReadAll() = 0;
    virtual void Write(const QByteArray& data) = 0;
    // Pushes out what is still queued; never discards.
    virtual void Flush() = 0;
    // Bytes written and not yet gone out: the program's own queue plus, where the system reports
    // it, the port's output queue.
    virtual qint64 BytesToWrite() const = 0;
    virtual void Close() = 0;
    // The rate, in baud, at which written bytes really leave on the open line: no answer can come
    // before a line has left at that rate. 0 where bytes pass at no line's rate (a
    // pseudo-terminal, a USB device that only plays a serial port) or it cannot be told.
    virtual int lineBaud() const { return 0; }

    std::function<void()> DataAvailable;
    std::function<void()> Error;
    // The open line has gone (device unplugged, adapter hung up, a fault that closed it); the
    // port is closed by the time this is raised.
    std::function<void()> Lost;

protected:
    void raiseDataAvailable() { if (DataAvailable) DataAvailable(); }
    void raiseError() { if (Error) Error(); }
    void raiseLost() { if (Lost) Lost(); }

private:
    std::optional<SerialPort> m_port;
};

} // namespace tovrel
