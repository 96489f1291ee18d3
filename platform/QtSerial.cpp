#include "platform/QtSerial.h"

#include <QFileInfo>
#include <QTimer>
#include <QSerialPortInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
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

QtSerial::QtSerial()
{
    QObject::connect(&m_port, &QSerialPort::readyRead, [this] { raiseDataAvailable(); });
    QObject::connect(&m_port, &QSerialPort::errorOccurred,
                     [this](QSerialPort::SerialPortError error) { onError(error); });
}

QtSerial::~QtSerial()
{
    // No events may reach a window that is being torn down.
    DataAvailable = nullptr;
    Error = nullptr;
    m_port.close();
}

int QtSerial::classifyOpenFailure(const QString& path, QSerialPort::SerialPortError error) const
{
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

bool QtSerial::Open()
{
    if (m_port.isOpen())
        m_port.close();
    if (!serialPort()) {
        m_lastError = kSerialNoPortAssigned;
        return false;
    }
    const QString path = serialPort()->Path;
    if (!QFileInfo::exists(path)) {
        m_lastError = kSerialNoSuchDevice;
        return false;
    }
    m_port.setPortName(path);
    const int rate = baudRateForCode(Baud);
    const int bits = dataBitsForCode(Bits);
    if (rate == 0 || bits == 0 || Parity < 0 || Parity > 2 || Stop < 0 || Stop > 2) {
        m_lastError = kSerialUnsupportedSettings;
        return false;
    }
    m_port.setBaudRate(rate);
    m_port.setDataBits(static_cast<QSerialPort::DataBits>(bits));
    static constexpr QSerialPort::Parity kParity[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                                      QSerialPort::EvenParity};
    static constexpr QSerialPort::StopBits kStop[] = {QSerialPort::OneStop, QSerialPort::OneAndHalfStop,
                                                      QSerialPort::TwoStop};
    m_port.setParity(kParity[Parity]);
    m_port.setStopBits(kStop[Stop]);
    // ACK and XON are protocol bytes: software flow control would swallow them.
    m_port.setFlowControl(CTS ? QSerialPort::HardwareControl
                              : (XON ? QSerialPort::SoftwareControl : QSerialPort::NoFlowControl));
    if (!m_port.open(QIODevice::ReadWrite)) {
        m_lastError = classifyOpenFailure(path, m_port.error());
        m_port.clearError();
        return false;
    }
    // Some lines (pseudo-terminals among them) have no DTR; that is no reason to fail the open.
    m_port.setDataTerminalReady(DTR);
    m_port.clearError();
    m_lastError = kSerialNoError;
    return true;
}

QByteArray QtSerial::ReadAll()
{
    if (!m_port.isOpen())
        return {};
    QByteArray bytes = m_port.readAll();
#ifdef Q_OS_UNIX
    // Right after an open Qt has not yet looked at the line; take what is already waiting there.
    const int fd = static_cast<int>(m_port.handle());
    // Never block the window: only a non-blocking line is read directly.
    if (fd >= 0 && (::fcntl(fd, F_GETFL) & O_NONBLOCK)) {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                bytes.append(chunk, static_cast<qsizetype>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
    }
#endif
    return bytes;
}

void QtSerial::Write(const QByteArray& data)
{
    if (!m_port.isOpen())
        return;
    m_port.write(data);
    // Out now rather than on the next turn of the event loop: the device waits for it.
    m_port.flush();
}

void QtSerial::Flush()
{
    if (m_port.isOpen())
        m_port.flush();
}

void QtSerial::Close()
{
    if (m_port.isOpen())
        m_port.close();
}

bool QtSerial::lineHungUp()
{
#ifdef Q_OS_UNIX
    pollfd line{static_cast<int>(m_port.handle()), POLLIN | POLLOUT, 0};
    if (line.fd < 0)
        return false;
    return ::poll(&line, 1, 0) > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL));
#else
    return m_port.error() == QSerialPort::ResourceError;
#endif
}

void QtSerial::onError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError)
        return;
    // A vanished device keeps the line readable with nothing to read; closing stops Qt from
    // waking us again and again for it. A full line on a write is reported the same way, but
    // it only means "later": Qt keeps the bytes and sends them when the line drains.
    if (m_port.isOpen() && (error == QSerialPort::ResourceError || error == QSerialPort::ReadError)) {
        if (lineHungUp())
            QTimer::singleShot(0, &m_port, [this] { m_port.close(); });
        else
            m_port.clearError();
    }
    raiseError();
}

} // namespace tovrel
