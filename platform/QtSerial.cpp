#include "platform/QtSerial.h"

#include "platform/LowLatency.h"
#include "platform/SerialDriver.h"

#include <QFileInfo>
#include <QLibrary>
#include <QSocketNotifier>
#include <QSignalBlocker>
#include <QTimer>
#include <QSerialPortInfo>

#include <algorithm>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tovrel {

#ifdef Q_OS_LINUX
// libudev's monitor, loaded at run time as Qt SerialPort loads it: no link-time dependency, and
// nothing at all where there is no libudev or no udev daemon (a container, a minimal system).
struct QtSerialSystem::UdevMonitor {
    using NewFn = void* (*)();
    using MonitorNewFn = void* (*)(void*, const char*);
    using FilterFn = int (*)(void*, const char*, const char*);
    using EnableFn = int (*)(void*);
    using FdFn = int (*)(void*);
    using ReceiveFn = void* (*)(void*);
    using UnrefFn = void* (*)(void*);

    QLibrary library{QStringLiteral("udev"), 1};
    void* udev = nullptr;
    void* monitor = nullptr;
    UnrefFn unrefUdev = nullptr;
    UnrefFn unrefMonitor = nullptr;
    UnrefFn unrefDevice = nullptr;
    ReceiveFn receive = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;

    bool start(std::function<void()> changed)
    {
        // Without the daemon the monitor would open and never hear a thing.
        if (!QFileInfo::exists(QStringLiteral("/run/udev/control")) || !library.load())
            return false;
        const auto newUdev = reinterpret_cast<NewFn>(library.resolve("udev_new"));
        const auto newMonitor = reinterpret_cast<MonitorNewFn>(library.resolve("udev_monitor_new_from_netlink"));
        const auto filter = reinterpret_cast<FilterFn>(library.resolve("udev_monitor_filter_add_match_subsystem_devtype"));
        const auto enable = reinterpret_cast<EnableFn>(library.resolve("udev_monitor_enable_receiving"));
        const auto fdOf = reinterpret_cast<FdFn>(library.resolve("udev_monitor_get_fd"));
        receive = reinterpret_cast<ReceiveFn>(library.resolve("udev_monitor_receive_device"));
        unrefUdev = reinterpret_cast<UnrefFn>(library.resolve("udev_unref"));
        unrefMonitor = reinterpret_cast<UnrefFn>(library.resolve("udev_monitor_unref"));
        unrefDevice = reinterpret_cast<UnrefFn>(library.resolve("udev_device_unref"));
        if (!newUdev || !newMonitor || !filter || !enable || !fdOf || !receive || !unrefUdev || !unrefMonitor ||
            !unrefDevice)
            return false;
        udev = newUdev();
        monitor = udev ? newMonitor(udev, "udev") : nullptr;
        if (!monitor || filter(monitor, "tty", nullptr) < 0 || enable(monitor) < 0 || fdOf(monitor) < 0)
            return false;
        notifier = std::make_unique<QSocketNotifier>(fdOf(monitor), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this, changed] {
            if (void* device = receive(monitor))
                unrefDevice(device);
            changed();
        });
        return true;
    }

    ~UdevMonitor()
    {
        notifier.reset();
        if (monitor)
            unrefMonitor(monitor);
        if (udev)
            unrefUdev(udev);
    }
};
#else
struct QtSerialSystem::UdevMonitor {
    bool start(std::function<void()>) { return false; }
};
#endif

QtSerialSystem::QtSerialSystem() = default;
QtSerialSystem::~QtSerialSystem() = default;

bool QtSerialSystem::watch(std::function<void()> changed)
{
    m_monitor = std::make_unique<UdevMonitor>();
    if (m_monitor->start(std::move(changed)))
        return true;
    m_monitor.reset();
    return false;
}

void QtSerialSystem::stopWatching()
{
    m_monitor.reset();
}

int QtSerialSystem::SerialPortCount()
{
    return static_cast<int>(QSerialPortInfo::availablePorts().size());
}

namespace {

QString hex4(quint16 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

SerialPort portOf(const QSerialPortInfo& info)
{
    SerialPort port;
    port.Name = info.portName();
    port.Path = info.systemLocation();
    port.description = info.description();
    port.manufacturer = info.manufacturer();
    if (info.hasVendorIdentifier() && info.hasProductIdentifier())
        port.vidPid = hex4(info.vendorIdentifier()) + QLatin1Char(':') + hex4(info.productIdentifier());
    port.serialNumber = info.serialNumber();
    return port;
}

} // namespace

std::optional<SerialPort> QtSerialSystem::SerialPortAt(int index)
{
    // The list is taken anew: a port unplugged since the count was read is simply absent.
    const auto ports = QSerialPortInfo::availablePorts();
    if (index < 0 || index >= ports.size())
        return std::nullopt;
    return portOf(ports[index]);
}

std::vector<SerialPort> QtSerialSystem::SerialPorts()
{
    // One walk of the system's devices, not one for the count and one for each port.
    std::vector<SerialPort> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.push_back(portOf(info));
    return ports;
}

std::optional<SerialPort> QtSerialSystem::SerialPortByPath(const QString& path)
{
    return findSerialPortByPath(SerialPorts(), path);
}

bool ListedSerialSystem::remove(const QString& name)
{
    const auto gone = std::remove_if(m_ports.begin(), m_ports.end(), [&](const SerialPort& port) { return port.Name == name; });
    const bool found = gone != m_ports.end();
    m_ports.erase(gone, m_ports.end());
    return found;
}

std::optional<SerialPort> ListedSerialSystem::SerialPortAt(int index)
{
    if (index < 0 || index >= SerialPortCount())
        return std::nullopt;
    return m_ports[static_cast<size_t>(index)];
}

std::optional<SerialPort> ListedSerialSystem::SerialPortByPath(const QString& path)
{
    return findSerialPortByPath(m_ports, path);
}

namespace {

// One read of the line per data event at most this much: a steady stream cannot hold the window.
constexpr int kMostReadAtOnce = 1 << 20;

#ifdef Q_OS_UNIX
// A path that can be opened but is no terminal (a file, /dev/null, a pipe, a folder) is no port.
bool isNoTerminal(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return false;
    if (!S_ISCHR(st.st_mode))
        return true;
    const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;   // cannot tell: the open's own error says more
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return !terminal;
}
#endif

// What has not gone out yet is dropped first, Qt's buffer and the driver's (clear() flushes the
// system's output queue too): a close then never waits for a slow line to drain, and a line cut
// short never reaches the device after the window has said the port is closed.
void closeDiscardingOutput(QSerialPort& port)
{
    if (!port.isOpen())
        return;
    {
        // A line already gone cannot be flushed; that is no news to anyone, the close goes on.
        const QSignalBlocker quiet(&port);
        port.clear(QSerialPort::Output);
    }
    restoreLatency(port);
    port.close();
}

} // namespace

QtSerial::QtSerial() = default;

QtSerial::~QtSerial()
{
    // No events may reach a window that is being torn down.
    DataAvailable = nullptr;
    Error = nullptr;
    Lost = nullptr;
    if (m_port) {
        m_port->disconnect();
        closeDiscardingOutput(*m_port);
    }
}

int QtSerial::classifyOpenFailure(const QString& path, QSerialPort::SerialPortError error) const
{
#ifdef Q_OS_UNIX
    if (isNoTerminal(path))
        return kSerialNotASerialPort;
#endif
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return kSerialNoSuchDevice;
    case QSerialPort::PermissionError:
#ifdef Q_OS_UNIX
        // Qt reports a port held by someone else as a permission error too; tell them apart.
        if (::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0 && errno == EACCES)
            return kSerialPermissionDenied;
        return kSerialDeviceBusy;
#else
        Q_UNUSED(path);
        return kSerialPermissionDenied;
#endif
    case QSerialPort::UnsupportedOperationError:
        return kSerialUnsupportedSettings;
    default:
        return kSerialOpenFailed;
    }
}

bool QtSerial::settingsSupported() const
{
    return line.supported();
}

void QtSerial::applySettings(QSerialPort& port) const
{
    port.setBaudRate(line.baud);
    port.setDataBits(static_cast<QSerialPort::DataBits>(line.dataBits));
    switch (line.parity) {
    case LineSettings::Parity::None:
        port.setParity(QSerialPort::NoParity);
        break;
    case LineSettings::Parity::Odd:
        port.setParity(QSerialPort::OddParity);
        break;
    case LineSettings::Parity::Even:
        port.setParity(QSerialPort::EvenParity);
        break;
    }
    switch (line.stopBits) {
    case LineSettings::StopBits::One:
        port.setStopBits(QSerialPort::OneStop);
        break;
    case LineSettings::StopBits::OneAndHalf:
        port.setStopBits(QSerialPort::OneAndHalfStop);
        break;
    case LineSettings::StopBits::Two:
        port.setStopBits(QSerialPort::TwoStop);
        break;
    }
    // ACK and XON are protocol bytes: software flow control would swallow them.
    port.setFlowControl(CTS ? QSerialPort::HardwareControl
                            : (XON ? QSerialPort::SoftwareControl : QSerialPort::NoFlowControl));
}

bool QtSerial::Open()
{
    if (!serialPort()) {
        m_lastError = kSerialNoPortAssigned;
        return false;
    }
    const QString path = serialPort()->Path;
    if (!settingsSupported()) {
        m_lastError = kSerialUnsupportedSettings;
        return false;
    }
    if (IsOpen() && path == m_openPath) {
        // Already the open line (a second open of it would find it locked by ourselves).
        applySettings(*m_port);
        m_port->clearError();
        m_lastError = kSerialNoError;
        return true;
    }
#ifdef Q_OS_UNIX
    // Elsewhere the port is no file (Windows' \\.\COMn has no attributes to ask for): the open
    // itself reports a missing port there.
    if (!QFileInfo::exists(path)) {
        m_lastError = kSerialNoSuchDevice;
        return false;
    }
#endif
    // The new line is opened beside the old one, so a failure leaves a working line working.
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(path);
    applySettings(*port);
    if (!port->open(QIODevice::ReadWrite)) {
        m_lastError = classifyOpenFailure(path, port->error());
        return false;
    }
    // Some lines (pseudo-terminals among them) have no DTR; that is no reason to fail the open.
    port->setDataTerminalReady(DTR);
    port->clearError();
    adopt(std::move(port), path);
    m_lastError = kSerialNoError;
    return true;
}

void QtSerial::adopt(std::unique_ptr<QSerialPort> port, const QString& path)
{
    if (m_port) {
        m_port->disconnect();
        closeDiscardingOutput(*m_port);
        // It may still have a queued call of its own pending.
        m_port.release()->deleteLater();
    }
    m_port = std::move(port);
    requestLowLatency(*m_port);
    m_openPath = path;
    m_paced = carriesBytesAtTheLineRate(serialDriverOf(path));
    takeWhatWaitsAtOpen();
#ifdef Q_OS_UNIX
    // Only a line that never blocks may be written to beside Qt.
    const int fd = static_cast<int>(m_port->handle());
    m_writesDirectly = fd >= 0 && (::fcntl(fd, F_GETFL) & O_NONBLOCK);
#endif
    QObject::connect(m_port.get(), &QSerialPort::readyRead, [this] { raiseDataAvailable(); });
    QObject::connect(m_port.get(), &QSerialPort::errorOccurred,
                     [this](QSerialPort::SerialPortError error) { onError(error); });
}

QByteArray QtSerial::ReadAll()
{
    if (!IsOpen())
        return {};
    // Only what is there: what waited at the open, then Qt's own buffer, sized to its content.
    QByteArray bytes = std::exchange(m_waitingAtOpen, QByteArray());
    bytes += m_port->read(std::min<qint64>(m_port->bytesAvailable(), kMostReadAtOnce));
    return bytes;
}

void QtSerial::takeWhatWaitsAtOpen()
{
    m_waitingAtOpen = QByteArray();
#ifdef Q_OS_UNIX
    // Qt has not yet looked at a line it opened just now, and cannot before the event loop runs
    // again: what already waits there is taken here, in one read, never in a loop that a steady
    // stream could keep going. Later bytes come through Qt's own reads.
    const int fd = static_cast<int>(m_port->handle());
    int waiting = 0;
    // Never block: only a non-blocking line is read directly.
    if (fd < 0 || !(::fcntl(fd, F_GETFL) & O_NONBLOCK) || ::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0)
        return;
    m_waitingAtOpen.resize(std::min<qsizetype>(waiting, kMostReadAtOnce));
    ssize_t n = 0;
    do {
        n = ::read(fd, m_waitingAtOpen.data(), static_cast<size_t>(m_waitingAtOpen.size()));
    } while (n < 0 && errno == EINTR);
    m_waitingAtOpen.resize(std::max<qsizetype>(n, 0));
#endif
}

void QtSerial::Write(const QByteArray& data)
{
    if (!IsOpen())
        return;
    QByteArray rest = data;
#ifdef Q_OS_UNIX
    // Straight to the line when nothing of ours waits before it: Qt's own path arms and disarms a
    // write notifier for every write, an extra turn of the event loop and four system calls a
    // line. What the line does not take now, or an error, goes through Qt, which queues the rest
    // and reports the error as it reports its own.
    if (m_writesDirectly && m_port->bytesToWrite() == 0 && !data.isEmpty()) {
        const int fd = static_cast<int>(m_port->handle());
        ssize_t n = 0;
        do {
            n = ::write(fd, data.constData(), static_cast<size_t>(data.size()));
        } while (n < 0 && errno == EINTR);
        if (n == data.size())
            return;
        if (n > 0)
            rest = data.sliced(n);
    }
#endif
    m_port->write(rest);
    // Out now rather than on the next turn of the event loop: the device waits for it.
    m_port->flush();
}

void QtSerial::Flush()
{
    if (IsOpen())
        m_port->flush();
}

qint64 QtSerial::BytesToWrite() const
{
    if (!IsOpen())
        return 0;
    qint64 queued = m_port->bytesToWrite();
#ifdef Q_OS_UNIX
    int inDriver = 0;
    const int fd = static_cast<int>(m_port->handle());
    if (fd >= 0 && ::ioctl(fd, TIOCOUTQ, &inDriver) == 0 && inDriver > 0)
        queued += inDriver;
#endif
    return queued;
}

int QtSerial::lineBaud() const
{
    return IsOpen() && m_paced ? line.baud : 0;
}

void QtSerial::Close()
{
    if (IsOpen())
        closeDiscardingOutput(*m_port);
}

bool QtSerial::lineHungUp() const
{
#ifdef Q_OS_UNIX
    pollfd line{static_cast<int>(m_port->handle()), POLLIN | POLLOUT, 0};
    if (line.fd < 0)
        return false;
    return ::poll(&line, 1, 0) > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL));
#else
    return m_port->error() == QSerialPort::ResourceError;
#endif
}

void QtSerial::onError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError)
        return;
    // A vanished device keeps the line readable with nothing to read; closing stops Qt from
    // waking us again and again for it. A full line on a write is reported the same way, but
    // it only means "later": Qt keeps the bytes and sends them when the line drains.
    if (IsOpen() && (error == QSerialPort::ResourceError || error == QSerialPort::ReadError)) {
        if (lineHungUp()) {
            QSerialPort* port = m_port.get();
            QTimer::singleShot(0, port, [this, port] {
                // Only the line that hung up, and only while it is still ours and open.
                if (port != m_port.get() || !port->isOpen())
                    return;
                closeDiscardingOutput(*port);
                raiseLost();
            });
        } else {
            m_port->clearError();
        }
    }
    raiseError();
}

} // namespace tovrel
