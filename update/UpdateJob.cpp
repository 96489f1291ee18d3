// One device's update: the port, the framing of its answers and the session, wired once, and the
// outcome of each update built here from what the three know.
#include "update/UpdateJob.h"

#include <algorithm>

namespace tovrel {

UpdateJob::UpdateJob(SerialSystem& system, std::unique_ptr<Serial> port, TimerFactory& timers,
                     const UpdateFile& file)
    : m_link(system, std::move(port), timers), m_framing(timers), m_session(m_link.port(), timers, file)
{
    m_link.setTraffic(this);
    m_framing.answerReady = [this](const QByteArray& answer) { m_session.onAnswer(answer); };
    m_framing.dataLineReady = [this](const QByteArray& chunk) {
        if (m_linkObserver)
            m_linkObserver->dataLine(chunk);
    };
    m_session.setEndHandler([this](const UpdateSession::End& end) { sessionEnded(end); });
}

UpdateJob::~UpdateJob()
{
    m_session.setEndHandler(nullptr);
    m_link.setTraffic(nullptr);
}

void UpdateJob::setObservers(UpdateObserver* update, LinkObserver* link)
{
    m_session.setObserver(update);
    m_updateObserver = update ? update : &m_noObserver;
    m_link.setObserver(link);
    m_linkObserver = link;
}

bool UpdateJob::open(const std::optional<SerialPort>& port)
{
    if (m_link.open(port))
        return true;
    m_openFailure = outcome(UpdateOutcome::Kind::OpenFailed);
    // The port tried, not the working one a failed open leaves in place.
    m_openFailure.port = port ? port->Name : QString();
    m_openFailure.path = port ? port->Path : QString();
    m_openFailure.openError = m_link.port().LastErrorCode();
    return false;
}

UpdateOutcome UpdateJob::stop(UpdateOutcome::Kind why, int signal)
{
    // Read before anything ends: the clock of no progress and the refusals stop with the session.
    UpdateOutcome ended = why == UpdateOutcome::Kind::Silent ? stall() : outcome(why);
    ended.signal = signal;
    m_stopping = true;
    m_link.close();
    m_session.stop();
    m_stopping = false;
    tell(ended);
    return ended;
}

UpdateOutcome UpdateJob::stall() const
{
    UpdateOutcome now = outcome(UpdateOutcome::Kind::Silent);
    if (now.refusals > 0)
        now.kind = UpdateOutcome::Kind::Refusing;
    return now;
}

void UpdateJob::sessionEnded(const UpdateSession::End& end)
{
    if (m_stopping || m_lost)
        return;
    switch (end.how) {
    case UpdateSession::End::How::Completed: {
        UpdateOutcome done = outcome(UpdateOutcome::Kind::Completed);
        // Complete means every line written was accepted.
        done.accepted = end.linesSent;
        tell(done);
        return;
    }
    case UpdateSession::End::How::Slipped: {
        UpdateOutcome slipped = outcome(UpdateOutcome::Kind::Slipped);
        slipped.answers = end.answers;
        slipped.copies = end.copies;
        tell(slipped);
        return;
    }
    case UpdateSession::End::How::Stopped:
        tell(outcome(UpdateOutcome::Kind::Stopped));
        return;
    }
}

UpdateOutcome UpdateJob::outcome(UpdateOutcome::Kind kind) const
{
    const UpdateSession::Snapshot now = m_session.snapshot();
    UpdateOutcome said;
    said.kind = kind;
    if (const std::optional<SerialPort>& port = m_link.port().serialPort()) {
        said.port = port->Name;
        said.path = port->Path;
    }
    said.lines = now.lines;
    // The row count has already counted the line in flight.
    said.line = std::min(now.row, std::max(now.lines, 0));
    said.accepted = now.accepted;
    said.resent = now.resent;
    said.msWithoutProgress = now.msWithoutProgress;
    said.refusals = now.refusedCopies;
    return said;
}

void UpdateJob::tell(const UpdateOutcome& outcome)
{
    m_updateObserver->updateEnded(outcome);
}

void UpdateJob::waited(const QByteArray& bytes)
{
    m_framing.waited(bytes);
}

void UpdateJob::received(const QByteArray& bytes)
{
    m_framing.take(bytes, m_session.updating());
}

void UpdateJob::portGoing()
{
    if (!m_session.updating())
        return;
    // Named while the port is still the one that went.
    m_lost = outcome(UpdateOutcome::Kind::Disconnected);
    m_session.stop();
}

bool UpdateJob::portGone()
{
    m_framing.dropGathered();
    if (!m_lost)
        return false;
    const UpdateOutcome lost = *m_lost;
    m_lost.reset();
    tell(lost);
    return true;
}

} // namespace tovrel
