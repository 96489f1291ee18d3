#include "platform/QtSerial.h"

#include "platform/LowLatency.h"

#include <QFileInfo>
#include <QSignalBlocker>
#include <QTimer>
#include <QSerialPortInfo>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tovrel {

int QtSerialSystem::SerialPortCount()
{
    return static_cast<int>(QSerialPortInfo::availablePorts().size());
}

std::optional<SerialPort> QtSerialSystem::SerialPortAt(int index)
{
    // The list is taken anew: a port unplugged since the count was read is simply absent.
    const auto ports = QSerialPortInfo::availablePorts();
    if (index < 0 || index >= ports.size())
        return std::nullopt;
    return SerialPort{ports[index].portName(), ports[index].systemLocation()};
}

std::optional<SerialPort> QtSerialSystem::SerialPortByPath(const QString& path)
{
    for (const auto& info : QSerialPortInfo::availablePorts()) {
        SerialPort port{info.portName(), info.systemLocation()};
        if (serialPortMatchesPath(port, path))
            return port;
    }
    return std::nullopt;
}

std::optional<SerialPort> ListedSerialSystem::SerialPortAt(int index)
{
    if (index < 0 || index >= SerialPortCount())
        return std::nullopt;
    return m_ports[static_cast<size_t>(index)];
}

std::optional<SerialPort> ListedSerialSystem::SerialPortByPath(const QString& path)
{
    for (const auto& port : m_ports) {
        if (serialPortMatchesPath(port, path))
            return port;
    }
    return std::nullopt;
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
    return baudRateForCode(Baud) != 0 && dataBitsForCode(Bits) != 0 && Parity >= 0 && Parity <= 2 &&
           Stop >= 0 && Stop <= 2;
}

void QtSerial::applySettings(QSerialPort& port) const
{
    port.setBaudRate(baudRateForCode(Baud));
    port.setDataBits(static_cast<QSerialPort::DataBits>(dataBitsForCode(Bits)));
    static constexpr QSerialPort::Parity kParity[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                                      QSerialPort::EvenParity};
    static constexpr QSerialPort::StopBits kStop[] = {QSerialPort::OneStop, QSerialPort::OneAndHalfStop,
                                                      QSerialPort::TwoStop};
    port.setParity(kParity[Parity]);
    port.setStopBits(kStop[Stop]);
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
    m_freshlyOpened = true;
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
    // Only what is there: Qt's own buffer, sized to its content.
    QByteArray bytes = m_port->read(std::min<qint64>(m_port->bytesAvailable(), kMostReadAtOnce));
#ifdef Q_OS_UNIX
    // Right after an open Qt has not yet looked at the line: the first read takes what already
    // waits there, in one read, never in a loop that a steady stream could keep going. Later
    // bytes come through Qt's own reads.
    if (!m_freshlyOpened)
        return bytes;
    m_freshlyOpened = false;
    const int fd = static_cast<int>(m_port->handle());
    int waiting = 0;
    // Never block the window: only a non-blocking line is read directly.
    if (fd >= 0 && (::fcntl(fd, F_GETFL) & O_NONBLOCK) && ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) {
        const qsizetype before = bytes.size();
        const qsizetype take = std::min<qsizetype>(waiting, kMostReadAtOnce);
        bytes.resize(before + take);
        ssize_t n = 0;
        do {
            n = ::read(fd, bytes.data() + before, static_cast<size_t>(take));
        } while (n < 0 && errno == EINTR);
        bytes.resize(before + std::max<qsizetype>(n, 0));
    }
#endif
    return bytes;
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
