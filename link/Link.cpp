// The port to the device: finding it, opening it, and handing on everything it sends.
#include "link/Link.h"

#include "link/LineSettings.h"

namespace tovrel {

using namespace line;

namespace {

// Where the system cannot say that its ports changed, it is asked this often.
constexpr int kPortPollMs = 1000;

QStringList portNames(const std::vector<SerialPort>& ports)
{
    QStringList names;
    for (const SerialPort& port : ports)
        names << port.Name;
    return names;
}

} // namespace

Link::Link(SerialSystem& system, std::unique_ptr<Serial> port, TimerFactory& timers)
    : m_catalogue(system, PortCatalogue::Sources::System), m_watcher(m_catalogue, timers, kPortPollMs),
      m_port(std::move(port))
{
    m_port->line = kDeviceLine;
    m_port->XON = false;
    m_port->CTS = false;
    m_port->DTR = false;
    m_port->DataAvailable = [this] { onDataAvailable(); };
    m_port->Error = [this] { m_observer->portError(); };
    m_port->Lost = [this] { onLost(); };
}

Link::~Link()
{
    watchForPorts(false);
    m_port->DataAvailable = nullptr;
    m_port->Error = nullptr;
    m_port->Lost = nullptr;
}

bool Link::open(const std::optional<SerialPort>& port, const LineSettings& settings)
{
    const std::optional<SerialPort> working = m_port->serialPort();
    m_port->setSerialPort(port);
    m_port->line = settings;
    if (m_port->Open()) {
        // What waited on the line belongs to no answer and no data line.
        m_traffic->waited(m_port->ReadAll());
        return true;
    }
    // A failed open leaves a working line open (and a running update going): it stays the port.
    if (m_port->IsOpen())
        m_port->setSerialPort(working);
    return false;
}

bool Link::connectPath(const QString& path, const LineSettings& settings)
{
    return open(m_catalogue.system().SerialPortByPath(path), settings);
}

void Link::close()
{
    m_port->Close();
}

void Link::watchForPorts(bool on)
{
    if (on == m_watcher.running())
        return;
    if (!on) {
        m_watcher.stop();
        return;
    }
    // What is listed now has been acted on already.
    m_lastLooked = portNames(listPorts());
    m_watcher.start([this] { lookForPorts(); });
}

void Link::lookForPorts()
{
    const std::vector<SerialPort> ports = listPorts();
    QStringList names = portNames(ports);
    // The same list again is nothing new: an adapter that would not open is not tried each second.
    if (names == m_lastLooked)
        return;
    const bool noneBefore = m_lastLooked.isEmpty();
    m_lastLooked = std::move(names);
    if (ports.empty() || (!noneBefore && !lonePort(ports)))
        return;
    watchForPorts(false);
    m_observer->portsAppeared();
}

void Link::onDataAvailable()
{
    const QByteArray bytes = m_port->ReadAll();
    m_observer->bytesArrived();
    m_traffic->received(bytes);
}

void Link::onLost()
{
    const QString name = m_port->serialPort() ? m_port->serialPort()->Name : QString();
    m_traffic->portGoing();
    m_port->Close();
    if (!m_traffic->portGone())
        m_observer->portLost(name);
}

} // namespace tovrel
