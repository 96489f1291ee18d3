// Sending the update file line by line, each paced by the device's answer.
#include "update/UpdateSession.h"

#include "platform/Serial.h"
#include "update/Protocol.h"
#include "update/UpdateFile.h"

#include <algorithm>

namespace tovrel {

using namespace protocol;

UpdateSession::UpdateSession(Serial& port, TimerFactory& timers, const UpdateFile& file)
    : m_port(port), m_timers(timers), m_file(file)
{
    // Both run from creation, as the window's design timers do; the resend timer does nothing
    // while no line is in flight.
    TimerSendFile = m_timers.createTimer(Timer::kModeMultiple, kNextLineMs);
    TimerSendLine = m_timers.createTimer(Timer::kModeMultiple, kResendSilenceMs);
    m_staleAnswerSilence = m_timers.createTimer(Timer::kModeMultiple, kResendSilenceMs);
    m_staleAnswerSilence->setEnabled(false);
    TimerSendFile->Action = [this] { TimerSendFile_Action(); };
    TimerSendLine->Action = [this] { TimerSendLine_Action(); };
    m_staleAnswerSilence->Action = [this] {
        // Silence: the copies still unanswered were lost on the way.
        m_unansweredSince.clear();
        ReleaseNextLine();
    };
}

UpdateSession::~UpdateSession() = default;

void UpdateSession::btnUpdate_Action()
{
    if (!FLASHUPDATE) {
        // A new update starts from the top of the rows it was loaded with.
        SendFileRow = 0;
        OutString = QByteArray();
    }
    ForgetUnansweredCopies();
    m_port.Write(kUpdateStart);
    FLASHUPDATE = true;
    TimerSendFile->setPeriod(kStartDelayMs);
    TimerSendFile->setEnabled(true);
    m_observer->updateStarted(m_file.countable());
}

void UpdateSession::TimerSendFile_Action()
{
    TimerSendFile->setEnabled(false);
    TimerSendFile->setPeriod(kNextLineMs);
    if (OutString.contains("';"))
        return;
    // Every row has been accepted and no end mark came: the update is done.
    if (SendFileRow < 0 || SendFileRow >= m_file.rowCount()) {
        CompleteUpdate();
        return;
    }
    GetNextLine();
    if (SendFileRow > m_file.countable())
        return;
    if (OutString.contains(kEndMark)) {
        CompleteUpdate();
        return;
    }
    m_writeCause = UpdateObserver::Write::First;
    WriteDatatoUSB();
    ++SendFileRow;
}

void UpdateSession::GetNextLine()
{
    OutString = m_file.row(SendFileRow);
    OutString.append(kCr);
}

void UpdateSession::WriteDatatoUSB()
{
    m_port.Flush();
    m_port.Write(OutString);
    if (!OutString.isEmpty())
        m_unansweredSince.push_back(m_timers.nowMs());
    // The row in flight: a first write is counted only after it.
    const int row = m_writeCause == UpdateObserver::Write::First ? SendFileRow : SendFileRow - 1;
    m_observer->lineWritten(row, OutString, m_writeCause);
    TimerSendLine->setEnabled(false);
    TimerSendLine->setEnabled(true);
}

void UpdateSession::TimerSendLine_Action()
{
    if (FLASHUPDATE && OutString.size() > 0)
        ResendLine(UpdateObserver::Write::ResendSilence);
}

void UpdateSession::ResendLine(UpdateObserver::Write why)
{
    // A copy still waiting to go out will reach the device anyway; queueing another behind it
    // on a slow line would pile up copies without end.
    if (m_port.BytesToWrite() > 0) {
        TimerSendLine->setEnabled(false);
        TimerSendLine->setEnabled(true);
        m_observer->resendHeld(SendFileRow - 1);
        return;
    }
    m_writeCause = why;
    WriteDatatoUSB();
}

void UpdateSession::ProcessUpdateAnswer(const QByteArray& answer)
{
    const bool ack = answer.contains(kAck);
    const bool xon = answer.contains(kXon);
    if (!xon)
        return;
    // The copy this answer belongs to, and how long the device took over it.
    std::int64_t tookMs = 0;
    if (!m_unansweredSince.empty()) {
        tookMs = m_timers.nowMs() - m_unansweredSince.front();
        m_unansweredSince.pop_front();
    }
    if (m_awaitingStaleAnswers) {
        // The answer to an earlier copy of the line already accepted: it says nothing of the next.
        m_observer->answerJudged(answer, UpdateObserver::Answer::Stale);
        if (m_unansweredSince.empty())
            ReleaseNextLine();
        else
            AwaitStaleAnswers(tookMs);
        return;
    }
    m_observer->answerJudged(answer, ack ? UpdateObserver::Answer::Accepted : UpdateObserver::Answer::Refused);
    if (ack) {
        // The resend timer goes off before the next line is paced.
        TimerSendLine->setEnabled(false);
        if (!m_unansweredSince.empty()) {
            // Answers to our own resends are still coming; taken for the next line they would
            // accept it unseen.
            m_awaitingStaleAnswers = true;
            AwaitStaleAnswers(tookMs);
            return;
        }
        TimerSendFile->setEnabled(true);
    } else {
        ResendLine(UpdateObserver::Write::ResendRefused);
    }
}

void UpdateSession::AwaitStaleAnswers(std::int64_t deviceTookMs)
{
    // A device that took longer than the resend second over one copy may take as long over the
    // next: its silence means no more answers only once that much time has passed. A copy lost
    // on a fast line thus costs about one second, once.
    const std::int64_t silenceMs = std::max<std::int64_t>(kResendSilenceMs, deviceTookMs + kAnswerJitterMs);
    m_staleAnswerSilence->setEnabled(false);
    m_staleAnswerSilence->setPeriod(static_cast<int>(std::min<std::int64_t>(silenceMs, kMostStaleWaitMs)));
    m_staleAnswerSilence->setEnabled(true);
}

void UpdateSession::ForgetUnansweredCopies()
{
    m_unansweredSince.clear();
    m_awaitingStaleAnswers = false;
    m_staleAnswerSilence->setEnabled(false);
}

void UpdateSession::ReleaseNextLine()
{
    m_awaitingStaleAnswers = false;
    m_staleAnswerSilence->setEnabled(false);
    TimerSendLine->setEnabled(false);
    TimerSendFile->setEnabled(true);
}

int UpdateSession::lines() const
{
    return m_file.countable();
}

void UpdateSession::StopUpdate()
{
    const bool wasUpdating = FLASHUPDATE;
    FLASHUPDATE = false;
    TimerSendFile->setEnabled(false);
    TimerSendLine->setEnabled(false);
    ForgetUnansweredCopies();
    if (wasUpdating)
        m_observer->updateStopped();
}

void UpdateSession::CompleteUpdate()
{
    FLASHUPDATE = false;
    ForgetUnansweredCopies();
    m_observer->updateCompleted(SendFileRow);
}

} // namespace tovrel
