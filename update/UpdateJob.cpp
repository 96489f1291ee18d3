// One device's update: the port, the framing of its answers and the session, wired once.
#include "update/UpdateJob.h"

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
}

UpdateJob::~UpdateJob()
{
    m_link.setTraffic(nullptr);
}

void UpdateJob::setObservers(UpdateObserver* update, LinkObserver* link)
{
    m_session.setObserver(update);
    m_link.setObserver(link);
    m_linkObserver = link;
}

void UpdateJob::waited(const QByteArray& bytes)
{
    m_framing.waited(bytes);
}

void UpdateJob::received(const QByteArray& bytes)
{
    m_framing.take(bytes, m_session.updating());
}

LinkTraffic::Standing UpdateJob::portGoing()
{
    const UpdateSession::Snapshot now = m_session.snapshot();
    if (now.updating)
        m_session.stop();
    // The row count has already counted the line in flight.
    return {now.updating, now.row, now.lines};
}

void UpdateJob::portGone()
{
    m_framing.dropGathered();
}

} // namespace tovrel
