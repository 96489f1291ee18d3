#pragma once

#include "link/LineSettings.h"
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

// The link to one device: the system's ports and the one port open. What the device sends goes
// to its traffic (the update job frames it); it knows no widget, and no update: what happens to
// the port is told to its observer.
class Link {
public:
    Link(SerialSystem& system, std::unique_ptr<Serial> port, TimerFactory& timers);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    void setObserver(LinkObserver* observer) { m_observer = observer ? observer : &m_noObserver; }
    // Who takes what the device sends, and hears first when the port goes.
    void setTraffic(LinkTraffic* traffic) { m_traffic = traffic ? traffic : &m_noTraffic; }

    Serial& port() { return *m_port; }
    const Serial& port() const { return *m_port; }

    // The system's ports now, as the catalogue lists them for the window (a test's list plays no
    // part): a port that goes while they are listed ends the list.
    std::vector<SerialPort> listPorts() { return m_catalogue.list(); }
    // The port to connect to by itself at start: the only one listed that looks like the device's
    // adapter (a built-in ttyS0 beside it does not count).
    static std::optional<SerialPort> portToConnectAtStart(const std::vector<SerialPort>& ports)
    {
        return lonePort(ports);
    }
    // Opens `port` with `settings` (the device's line unless a face says otherwise); what waited
    // on the line is taken into inbuff, never shown. A port that was open stays open, and the
    // port, when this one fails.
    bool open(const std::optional<SerialPort>& port, const LineSettings& settings = line::kDeviceLine);
    // Opens the listed port that `path` names (Connect).
    bool connectPath(const QString& path, const LineSettings& settings = line::kDeviceLine);
    // Closes the port; nothing more goes out, and what had not gone out is dropped.
    void close();
    // While no port is held: the observer hears when a port is listed where none was, or when the
    // list changed and exactly one port in it looks like the device; the system telling (where it
    // can) or its list read again about once a second. Stops by itself when it has told.
    void watchForPorts(bool on);
    bool watchingForPorts() const { return m_watcher.running(); }

private:
    void onDataAvailable();
    void onLost();
    void lookForPorts();

    PortCatalogue m_catalogue;
    PortWatcher m_watcher;
    // The names listed at the last look: only a change is acted on.
    QStringList m_lastLooked;
    std::unique_ptr<Serial> m_port;
    LinkTraffic m_noTraffic;
    LinkTraffic* m_traffic = &m_noTraffic;
    LinkObserver m_noObserver;
    LinkObserver* m_observer = &m_noObserver;
};

} // namespace tovrel
