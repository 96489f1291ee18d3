// The device's bytes into answers and data lines.
#include "update/AnswerFraming.h"

#include "update/Protocol.h"

namespace tovrel {

using namespace protocol;

namespace {

// A device that floods without ever sending XON must not eat the machine's memory; only
// whether an ACK came matters in what it sent.
constexpr qsizetype kMaxGatheredBytes = 1 << 20;

} // namespace

AnswerFraming::AnswerFraming(TimerFactory& timers)
    // It runs only while a data line waits to be shown.
    : m_dataLineTimer(timers.createTimer(Timer::kModeMultiple, kReadPacketDelayMs))
{
    m_dataLineTimer->stop();
    m_dataLineTimer->Action = [this] { dataLineDue(); };
}

void AnswerFraming::take(const QByteArray& bytes, bool updating)
{
    const qsizetype before = m_gathered.size();
    m_gathered.append(bytes);
    if (updating) {
        // Earlier bytes held no XON, or they would have been handed over already.
        if (QByteArrayView(m_gathered).sliced(before).contains(kXon)) {
            m_answer = m_gathered;
            if (answerReady)
                answerReady(m_answer);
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
        if (m_dataLine.contains(kCr))
            showDataLine();
    }
    m_gathered = QByteArray();
}

void AnswerFraming::showDataLine()
{
    m_showingData = true;
    m_dataLineTimer->start(kReadPacketDelayMs);
}

void AnswerFraming::dataLineDue()
{
    m_dataLineTimer->stop();
    m_showingData = false;
    if (dataLineReady)
        dataLineReady(m_dataLine);
}

void AnswerFraming::stopShowingData()
{
    m_dataLineTimer->stop();
}

AnswerFraming::Snapshot AnswerFraming::snapshot() const
{
    return {m_answer, m_gathered, m_dataLine, m_showingData, TimerState::of(*m_dataLineTimer)};
}

} // namespace tovrel
