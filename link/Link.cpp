// The port to the device: finding it, opening it, and everything it sends.
#include "link/Link.h"

#include "link/PortNames.h"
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
    : m_system(system), m_port(std::move(port))
{
    m_port->Baud = kBaudCode;
    m_port->Bits = kBitsCode;
    m_port->Parity = kParityCode;
    m_port->Stop = kStopCode;
    m_port->XON = false;
    m_port->CTS = false;
    m_port->DTR = false;
    m_port->DataAvailable = [this] { Serial1_DataAvailable(); };
    m_port->Error = [this] { Serial1_Error(); };
    m_port->Lost = [this] { Serial1_Lost(); };
    // It runs only while a data line waits to be shown.
    TimerReadDravinePacket = timers.createTimer(Timer::kModeMultiple, kReadPacketDelayMs);
    TimerReadDravinePacket->setEnabled(false);
    TimerReadDravinePacket->Action = [this] { TimerReadDravinePacket_Action(); };
    m_portPoll = timers.createTimer(Timer::kModeMultiple, kPortPollMs);
    m_portPoll->setEnabled(false);
    m_portPoll->Action = [this] { lookForPorts(); };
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
    return m_session && m_session->FLASHUPDATE;
}

std::vector<SerialPort> Link::listPorts()
{
    std::vector<SerialPort> ports;
    // The count is read before every pass: ports may come and go while we list them.
    while (m_system.SerialPortCount() - 1 >= static_cast<int>(ports.size())) {
        const std::optional<SerialPort> port = m_system.SerialPortAt(static_cast<int>(ports.size()));
        if (!port)
            break;   // gone since the count was read: the list ends here
        ports.push_back(*port);
    }
    return ports;
}

std::optional<SerialPort> Link::portToConnectAtStart(const std::vector<SerialPort>& ports)
{
    // A bench PC's or a virtual machine's built-in port (ttyS0) is no Tovrel adapter, lone or not:
    // the one adapter beside it is the device; with two the person chooses.
    std::optional<SerialPort> found;
    for (const SerialPort& port : ports) {
        if (!portNameEnablesConnect(port.Name))
            continue;
        if (found)
            return std::nullopt;
        found = port;
    }
    return found;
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
        inbuff = m_port->ReadAll();
        return true;
    }
    // A failed open leaves a working line open (and a running update going): it stays the port.
    if (m_port->IsOpen())
        m_port->setSerialPort(working);
    return false;
}

bool Link::connectPath(const QString& path)
{
    return open(m_system.SerialPortByPath(path));
}

void Link::close()
{
    m_port->Close();
}

void Link::watchForPorts(bool on)
{
    if (on == m_watching)
        return;
    m_watching = on;
    if (!on) {
        m_portPoll->setEnabled(false);
        m_system.stopWatching();
        return;
    }
    // What is listed now has been acted on already.
    m_lastLooked = portNames(listPorts());
    if (!m_system.watch([this] { lookForPorts(); }))
        m_portPoll->setEnabled(true);
}

void Link::lookForPorts()
{
    if (!m_watching)
        return;
    const std::vector<SerialPort> ports = listPorts();
    QStringList names = portNames(ports);
    // The same list again is nothing new: an adapter that would not open is not tried each second.
    if (names == m_lastLooked)
        return;
    const bool noneBefore = m_lastLooked.isEmpty();
    m_lastLooked = std::move(names);
    if (ports.empty() || (!noneBefore && !portToConnectAtStart(ports)))
        return;
    watchForPorts(false);
    m_observer->portsAppeared();
}

void Link::Serial1_DataAvailable()
{
    const qsizetype before = inpkt.size();
    inpkt.append(m_port->ReadAll());
    m_observer->bytesArrived();
    if (updating()) {
        // Earlier bytes held no XON, or they would have been handed over already.
        if (QByteArrayView(inpkt).sliced(before).contains(kXon)) {
            inbuff = inpkt;
            ProcessInPacket();
            inbuff = QByteArray();
            inpkt = QByteArray();
        } else if (inpkt.size() > kMaxGatheredBytes) {
            const bool sawAck = inpkt.contains(kAck);
            inpkt = inpkt.right(kMaxGatheredBytes / 2);
            if (sawAck && !inpkt.contains(kAck))
                inpkt.prepend(kAck);
        }
        return;
    }
    if (!READINGDATA) {
        inData = inpkt;
        ProcessInPacket();
    }
    inpkt = QByteArray();
}

void Link::Serial1_Error()
{
}

void Link::ProcessInPacket()
{
    if (updating()) {
        m_session->ProcessUpdateAnswer(inbuff);
        return;
    }
    if (inData.contains(kCr))
        ReadDravinePacket();
}

void Link::ReadDravinePacket()
{
    READINGDATA = true;
    TimerReadDravinePacket->setEnabled(true);
}

void Link::TimerReadDravinePacket_Action()
{
    TimerReadDravinePacket->setEnabled(false);
    READINGDATA = false;
    m_observer->dataLine(inData);
}

void Link::Serial1_Lost()
{
    const QString name = m_port->serialPort() ? m_port->serialPort()->Name : QString();
    const bool duringUpdate = updating();
    // SendFileRow has already counted the line in flight.
    const int line = m_session ? m_session->SendFileRow : 0;
    const int lines = m_session ? m_session->lines() : 0;
    if (duringUpdate)
        m_session->StopUpdate();
    m_port->Close();
    inpkt = QByteArray();
    m_observer->portLost(name, duringUpdate, line, lines);
}

} // namespace tovrel
