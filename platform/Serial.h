#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tovrel {

// One port of the system, whichever list gave it. Name is what the user sees of it, Path what
// gets opened; the rest is empty where the list does not know it.
struct SerialPort {
    SerialPort() = default;
    SerialPort(QString name, QString path) : Name(std::move(name)), Path(std::move(path)) {}

    QString Name;
    QString Path;
    QString driver;        // the kernel driver: "ftdi_sio", "cp210x", "cdc_acm"...
    QString description;
    QString manufacturer;
    QString vidPid;        // "0403:6001"
    QString serialNumber;  // the USB adapter's own
    QString usbPath;       // "1-2.3": the USB device's name in sysfs, bus 1, hub port 2, its port 3
    QString label;         // a bench's name for the socket (a test's list)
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
    // Every port now. By default the count is read again before every pass, so a port that went
    // since ends the list; a list that can be taken whole at once does so.
    virtual std::vector<SerialPort> SerialPorts();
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
// The first of `ports` that `path` names by that rule.
std::optional<SerialPort> findSerialPortByPath(const std::vector<SerialPort>& ports, const QString& path);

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

// A line's settings as they are: the rate in baud, the data bits, the parity and the stop bits.
struct LineSettings {
    enum class Parity { None, Odd, Even };
    enum class StopBits { One, OneAndHalf, Two };

    int baud = 0;
    int dataBits = 0;
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;

    // What a port can be opened with: a rate, and 5 to 8 data bits.
    bool supported() const { return baud > 0 && dataBits >= 5 && dataBits <= 8; }
};

// The Serial control of the window: one port, its line settings and its events.
class Serial {
public:
    virtual ~Serial() = default;

    void setSerialPort(std::optional<SerialPort> port) { m_port = std::move(port); }
    const std::optional<SerialPort>& serialPort() const { return m_port; }

    // Set before Open; an open with settings the port cannot take fails (kSerialUnsupportedSettings).
    // Until then the common 115200 baud, 8 data bits, no parity, 1 stop bit.
    LineSettings line{115200, 8, LineSettings::Parity::None, LineSettings::StopBits::One};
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
