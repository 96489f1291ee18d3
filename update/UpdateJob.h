#pragma once

#include "link/Link.h"
#include "update/AnswerFraming.h"
#include "update/UpdateSession.h"

#include <memory>

namespace tovrel {

class UpdateFile;

// One device's update, as either face runs it: the link to the port, the framing of what the
// device sends (answers while an update runs, data lines otherwise) and the session that sends
// the file. A face opens the port through link(), starts and stops through session(), and reads
// one snapshot.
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

    Snapshot snapshot() const { return {m_session.snapshot(), m_framing.snapshot()}; }
    // A data line waiting to be shown is dropped (the window closing).
    void stopShowingData() { m_framing.stopShowingData(); }

private:
    void waited(const QByteArray& bytes) override;
    void received(const QByteArray& bytes) override;
    Standing portGoing() override;
    void portGone() override;

    Link m_link;
    AnswerFraming m_framing;
    UpdateSession m_session;
    LinkObserver* m_linkObserver = nullptr;
};

} // namespace tovrel
