#pragma once

#include "link/LinkObserver.h"
#include "platform/Serial.h"
#include "platform/Timer.h"

#include <QByteArray>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace tovrel {

class UpdateSession;

// The link to one device: the system's ports, the one port open, and everything the device
// sends. While an update runs, its answers go to the update session; otherwise a chunk holding a
// CR becomes a data line. It knows no widget: what happens is told to its observer.
class Link {
public:
    Link(SerialSystem& system, std::unique_ptr<Serial> port, TimerFactory& timers);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    void setObserver(LinkObserver* observer) { m_observer = observer ? observer : &m_noObserver; }
    // The session whose answers this link gathers while it updates.
    void setSession(UpdateSession* session) { m_session = session; }

    Serial& port() { return *m_port; }
    const Serial& port() const { return *m_port; }
    SerialSystem& system() { return m_system; }
    bool updating() const;

    // The system's ports now. The count is read again before every pass: a port that went since
    // ends the list.
    std::vector<SerialPort> listPorts();
    // The port to connect to by itself at start: the only one listed that looks like the device's
    // adapter (a built-in ttyS0 beside it does not count).
    static std::optional<SerialPort> portToConnectAtStart(const std::vector<SerialPort>& ports);
    // Opens `port` with the device's line settings; what waited on the line is taken into inbuff,
    // never shown. A port that was open stays open, and the port, when this one fails.
    bool open(const std::optional<SerialPort>& port);
    // Opens the listed port that `path` names (Connect).
    bool connectPath(const QString& path);
    // Closes the port; nothing more goes out, and what had not gone out is dropped.
    void close();
    // While no port is held: the observer hears when a port is listed where none was, or when the
    // list changed and exactly one port in it looks like the device; the system telling (where it
    // can) or its list read again about once a second. Stops by itself when it has told.
    void watchForPorts(bool on);
    bool watchingForPorts() const { return m_watching; }

    // The receive path, as the serial port's events and the data timer drive it.
    void Serial1_DataAvailable();
    void Serial1_Error();
    void Serial1_Lost();
    void ProcessInPacket();
    void ReadDravinePacket();
    void TimerReadDravinePacket_Action();

    QByteArray inbuff;
    QByteArray inpkt;
    QByteArray inData;
    bool READINGDATA = false;
    std::unique_ptr<Timer> TimerReadDravinePacket;

private:
    void lookForPorts();

    SerialSystem& m_system;
    bool m_watching = false;
    // The names listed at the last look: only a change is acted on.
    QStringList m_lastLooked;
    // Looks at the list about once a second where the system cannot say when it changes.
    std::unique_ptr<Timer> m_portPoll;
    std::unique_ptr<Serial> m_port;
    UpdateSession* m_session = nullptr;
    LinkObserver m_noObserver;
    LinkObserver* m_observer = &m_noObserver;
};

} // namespace tovrel
