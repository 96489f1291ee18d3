#pragma once

#include "link/LinkObserver.h"
#include "link/PortCatalogue.h"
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
    bool updating() const;

    // The system's ports now, as the catalogue lists them for the window (a test's list plays no
    // part): a port that goes while they are listed ends the list.
    std::vector<SerialPort> listPorts() { return m_catalogue.list(); }
    // The port to connect to by itself at start: the only one listed that looks like the device's
    // adapter (a built-in ttyS0 beside it does not count).
    static std::optional<SerialPort> portToConnectAtStart(const std::vector<SerialPort>& ports)
    {
        return lonePort(ports);
    }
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
    bool watchingForPorts() const { return m_watcher.running(); }

    // What the receive path holds, as a face reads it; a copy.
    struct Snapshot {
        // The last answer handed to the update (empty once it is judged), or what waited on the
        // line when the port opened.
        QByteArray answer;
        // Bytes gathered towards the next answer or chunk.
        QByteArray gathered;
        // The last chunk taken as a data line, and whether it waits to be shown.
        QByteArray dataLine;
        bool showingData = false;
        TimerState dataLineTimer;
    };
    Snapshot snapshot() const;
    // A data line waiting to be shown is dropped: nothing more is told of this port's bytes.
    void stopShowingData();

private:
    // The receive path, as the serial port's events and the data timer drive it.
    void onDataAvailable();
    void onLost();
    void takePacket();
    void showDataLine();
    void dataLineDue();
    void lookForPorts();

    QByteArray m_answer;
    QByteArray m_gathered;
    QByteArray m_dataLine;
    bool m_showingData = false;
    std::unique_ptr<Timer> m_dataLineTimer;

    PortCatalogue m_catalogue;
    PortWatcher m_watcher;
    // The names listed at the last look: only a change is acted on.
    QStringList m_lastLooked;
    std::unique_ptr<Serial> m_port;
    UpdateSession* m_session = nullptr;
    LinkObserver m_noObserver;
    LinkObserver* m_observer = &m_noObserver;
};

} // namespace tovrel
