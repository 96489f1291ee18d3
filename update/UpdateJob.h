#pragma once

#include "link/Link.h"
#include "update/AnswerFraming.h"
#include "update/UpdateOutcome.h"
#include "update/UpdateSession.h"

#include <memory>
#include <optional>

namespace tovrel {

class UpdateFile;

// One device's update, as either face runs it: the link to the port, the framing of what the
// device sends (answers while an update runs, data lines otherwise) and the session that sends
// the file. A face opens the port, starts through session(), ends an update of its own accord
// through stop(), and reads one snapshot; how each update ended it hears once, as a value.
class UpdateJob : private LinkTraffic {
public:
    struct Snapshot {
        UpdateSession::Snapshot update;
        AnswerFraming::Snapshot received;
    };

    UpdateJob(SerialSystem& system, std::unique_ptr<Serial> port, TimerFactory& timers, const UpdateFile& file);
    ~UpdateJob() override;
    UpdateJob(const UpdateJob&) = delete;
    UpdateJob& operator=(const UpdateJob&) = delete;

    // What happens to the update and to the port is told to these (either may be null).
    void setObservers(UpdateObserver* update, LinkObserver* link);

    Link& link() { return m_link; }
    const Link& link() const { return m_link; }
    UpdateSession& session() { return m_session; }
    const UpdateSession& session() const { return m_session; }

    // Opens `port` with the device's line, as Link::open does; when it would not open,
    // openFailure() says which port and why.
    bool open(const std::optional<SerialPort>& port);
    UpdateOutcome openFailure() const { return m_openFailure; }

    // Ends the update where it stands for a reason of the face's own: Stopped (by `signal`, or 0
    // for the person), Disconnected (the face saw the line hang up), or Silent (no progress for as
    // long as the face waits; Refusing when the device refused the line in flight). The port
    // closes first, then the session stops; the observer hears the outcome, which is returned too.
    UpdateOutcome stop(UpdateOutcome::Kind why, int signal = 0);
    // An update that has not moved on, as it stands now: a device silent, or refusing the line.
    UpdateOutcome stall() const;

    Snapshot snapshot() const { return {m_session.snapshot(), m_framing.snapshot()}; }
    // A data line waiting to be shown is dropped (the window closing).
    void stopShowingData() { m_framing.stopShowingData(); }

private:
    void waited(const QByteArray& bytes) override;
    void received(const QByteArray& bytes) override;
    void portGoing() override;
    bool portGone() override;
    // The session ended an update by itself, or was stopped from outside the job.
    void sessionEnded(const UpdateSession::End& end);
    // The update as it stands now, named `kind`.
    UpdateOutcome outcome(UpdateOutcome::Kind kind) const;
    void tell(const UpdateOutcome& outcome);

    Link m_link;
    AnswerFraming m_framing;
    UpdateSession m_session;
    UpdateObserver m_noObserver;
    UpdateObserver* m_updateObserver = &m_noObserver;
    LinkObserver* m_linkObserver = nullptr;
    UpdateOutcome m_openFailure;
    // The job is ending the update itself: the session's stop is not another outcome.
    bool m_stopping = false;
    // The port went during an update: its outcome, told once the port has closed.
    std::optional<UpdateOutcome> m_lost;
};

} // namespace tovrel
