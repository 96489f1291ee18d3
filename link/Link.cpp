// The port to the device: finding it, opening it, and everything it sends.
#include "link/Link.h"

#include "update/Protocol.h"
#include "update/UpdateSession.h"

namespace tovrel {

using namespace protocol;

namespace {

// Where the system cannot say that its ports changed, it is asked this often.
constexpr int kPortPollMs = 1000;
// A device that floods without ever sending XON must not eat the machine's memory; only
// whether an ACK came matters in what it sent.
constexpr qsizetype kMaxGatheredBytes = 1 << 20;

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
    m_port->Baud = kBaudCode;
    m_port->Bits = kBitsCode;
    m_port->Parity = kParityCode;
    m_port->Stop = kStopCode;
    m_port->XON = false;
    m_port->CTS = false;
    m_port->DTR = false;
    m_port->DataAvailable = [this] { onDataAvailable(); };
    // A hung-up line is closed by the serial service, which then tells Lost.
    m_port->Error = [] {};
    m_port->Lost = [this] { onLost(); };
    // It runs only while a data line waits to be shown.
    m_dataLineTimer = timers.createTimer(Timer::kModeMultiple, kReadPacketDelayMs);
    m_dataLineTimer->stop();
    m_dataLineTimer->Action = [this] { dataLineDue(); };
}

Link::~Link()
{
    watchForPorts(false);
    m_port->DataAvailable = nullptr;
    m_port->Error = nullptr;
    m_port->Lost = nullptr;
}

bool Link::updating() const
{
    return m_session && m_session->updating();
}

Link::Snapshot Link::snapshot() const
{
    return {m_answer, m_gathered, m_dataLine, m_showingData, TimerState::of(*m_dataLineTimer)};
}

void Link::stopShowingData()
{
    m_dataLineTimer->stop();
}

bool Link::open(const std::optional<SerialPort>& port)
{
    const std::optional<SerialPort> working = m_port->serialPort();
    m_port->setSerialPort(port);
    m_port->Baud = kBaudCode;
    m_port->Parity = kParityCode;
    m_port->Bits = kBitsCode;
    if (m_port->Open()) {
        // What waited on the line belongs to no answer and no data line.
        m_answer = m_port->ReadAll();
        return true;
    }
    // A failed open leaves a working line open (and a running update going): it stays the port.
    if (m_port->IsOpen())
        m_port->setSerialPort(working);
    return false;
}

bool Link::connectPath(const QString& path)
{
    return open(m_catalogue.system().SerialPortByPath(path));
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
    const qsizetype before = m_gathered.size();
    m_gathered.append(m_port->ReadAll());
    m_observer->bytesArrived();
    if (updating()) {
        // Earlier bytes held no XON, or they would have been handed over already.
        if (QByteArrayView(m_gathered).sliced(before).contains(kXon)) {
            m_answer = m_gathered;
            takePacket();
            m_answer = QByteArray();
            m_gathered = QByteArray();
        } else if (m_gathered.size() > kMaxGatheredBytes) {
            const bool sawAck = m_gathered.contains(kAck);
            m_gathered = m_gathered.right(kMaxGatheredBytes / 2);
            if (sawAck && !m_gathered.contains(kAck))
                m_gathered.prepend(kAck);
        }
        return;
    }
    if (!m_showingData) {
        m_dataLine = m_gathered;
        takePacket();
    }
    m_gathered = QByteArray();
}

void Link::takePacket()
{
    if (updating()) {
        m_session->onAnswer(m_answer);
        return;
    }
    if (m_dataLine.contains(kCr))
        showDataLine();
}

void Link::showDataLine()
{
    m_showingData = true;
    m_dataLineTimer->start(kReadPacketDelayMs);
}

void Link::dataLineDue()
{
    m_dataLineTimer->stop();
    m_showingData = false;
    m_observer->dataLine(m_dataLine);
}

void Link::onLost()
{
    const QString name = m_port->serialPort() ? m_port->serialPort()->Name : QString();
    const bool duringUpdate = updating();
    // The row count has already counted the line in flight.
    const int line = m_session ? m_session->snapshot().row : 0;
    const int lines = m_session ? m_session->lines() : 0;
    if (duringUpdate)
        m_session->stop();
    m_port->Close();
    m_gathered = QByteArray();
    m_observer->portLost(name, duringUpdate, line, lines);
}

} // namespace tovrel
