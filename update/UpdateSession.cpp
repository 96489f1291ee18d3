// Sending the update file line by line, each paced by the device's answer.
#include "update/UpdateSession.h"

#include "platform/Serial.h"
#include "update/Protocol.h"
#include "update/UpdateFile.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>

namespace tovrel {

using namespace protocol;

namespace {

// How much sooner than its bytes' time on the wire an answer may still be judged: the clock counts
// whole milliseconds (a write late in one and an answer early in the next look a millisecond
// nearer than they are), one more for the time taken by the write itself, and a sixteenth of the
// time for an adapter's UART that runs fast (their rates may be a few percent off).
constexpr std::int64_t kWireMarginUs = 2000;
constexpr std::int64_t kWireMarginShare = 16;
constexpr std::int64_t kBitsPerByte = 10;   // a start bit, 8 data bits and a stop bit

// Whether the line holds a quote followed by the end mark, asked before every line. Qt's search
// for two bytes sets up a table before it looks, some 600 instructions a line; the standard
// library looks for the quote, which a line seldom has, and compares the byte after it.
bool holdsQuotedEndMark(const QByteArray& line)
{
    constexpr char kQuotedEndMark[] = {'\'', kEndMark};
    return std::string_view(line.constData(), static_cast<size_t>(line.size()))
               .find(std::string_view(kQuotedEndMark, sizeof kQuotedEndMark)) != std::string_view::npos;
}

} // namespace

UpdateSession::UpdateSession(Serial& port, TimerFactory& timers, const UpdateFile& file)
    : m_port(port), m_timers(timers), m_file(file)
{
    // The resend timer runs from creation, as the window's design timer does, and does nothing
    // while no line is in flight; the pacing timer waits for the start.
    TimerSendFile = m_timers.createTimer(Timer::kModeMultiple, kNextLineMs);
    TimerSendFile->stop();
    TimerSendLine = m_timers.createTimer(Timer::kModeMultiple, kResendSilenceMs);
    m_staleAnswerSilence = m_timers.createTimer(Timer::kModeMultiple, kResendSilenceMs);
    m_staleAnswerSilence->stop();
    m_staleWaitCap = m_timers.createTimer(Timer::kModeMultiple, static_cast<int>(kMostStaleWaitMs));
    m_staleWaitCap->stop();
    m_endSilence = m_timers.createTimer(Timer::kModeMultiple, kResendSilenceMs);
    m_endSilence->stop();
    m_endSilence->Action = [this] { EndSilent(); };
    TimerSendFile->Action = [this] { TimerSendFile_Action(); };
    TimerSendLine->Action = [this] { TimerSendLine_Action(); };
    m_staleAnswerSilence->Action = [this] { StaleAnswersSilent(); };
    m_staleWaitCap->Action = [this] {
        m_staleWaitCap->stop();
        // Waited long enough for the next line to go; the stale copies' answers, when they come,
        // are still taken as theirs.
        if (m_awaitingStaleAnswers)
            ReleaseNextLine();
    };
}

UpdateSession::~UpdateSession() = default;

void UpdateSession::start()
{
    if (!m_updating) {
        // A new update starts from the top of the rows it was loaded with.
        SendFileRow = 0;
        OutString = QByteArray();
    }
    ForgetUnansweredCopies();
    m_lineWritten = false;
    m_rateUntrusted = false;
    m_copiesWritten = 0;
    m_answersHeard = 0;
    m_progressAtMs = m_timers.nowMs();
    m_refusedCopies = 0;
    m_resent = 0;
    m_accepted = 0;
    m_port.Write(kUpdateStart);
    LeaveWire(m_port.lineBaud(), kUpdateStart.size());
    m_updating = true;
    TimerSendFile->start(kStartDelayMs);
    m_observer->updateStarted(m_file.linesToSend());
}

void UpdateSession::TimerSendFile_Action()
{
    TimerSendFile->stop();
    // Between lines the pacing timer shows the next line's period, not the start delay.
    TimerSendFile->setPeriod(kNextLineMs);
    if (holdsQuotedEndMark(OutString))
        return;
    // Every row has been accepted and no end mark came: the update is done.
    if (SendFileRow < 0 || SendFileRow >= m_file.rowCount()) {
        ConfirmEnd();
        return;
    }
    GetNextLine();
    if (SendFileRow > m_file.countable())
        return;
    // Loading knew which rows hold the end mark: the row is not searched again.
    if (m_file.holdsEndMark(SendFileRow)) {
        ConfirmEnd();
        return;
    }
    m_writeCause = UpdateObserver::Write::First;
    WriteDatatoUSB();
    ++SendFileRow;
}

void UpdateSession::GetNextLine()
{
    // Into the bytes OutString already has, when nothing else shares them: no allocation a line.
    const QByteArrayView row = m_file.rowView(SendFileRow);
    OutString.resize(row.size() + 1);
    if (!row.isEmpty())
        std::memcpy(OutString.data(), row.data(), static_cast<size_t>(row.size()));
    OutString[row.size()] = kCr;
}

void UpdateSession::WriteDatatoUSB()
{
    m_port.Flush();
    m_port.Write(OutString);
    // The start delay is the device's own: waiting for an answer begins with the first line.
    if (!m_lineWritten && !OutString.isEmpty()) {
        m_lineWritten = true;
        m_progressAtMs = m_timers.nowMs();
    }
    // The row in flight: a first write is counted only after it.
    const int row = m_writeCause == UpdateObserver::Write::First ? SendFileRow : SendFileRow - 1;
    if (!OutString.isEmpty()) {
        ++m_copiesWritten;
        m_unanswered.push_back({row, m_timers.nowMs(), LeaveWire(m_port.lineBaud(), OutString.size())});
    }
    m_observer->lineWritten(row, OutString, m_writeCause);
    TimerSendLine->start(kResendSilenceMs);
}

void UpdateSession::TimerSendLine_Action()
{
    if (m_updating && OutString.size() > 0 && !m_confirmingEnd)
        ResendLine(UpdateObserver::Write::ResendSilence);
}

void UpdateSession::ResendLine(UpdateObserver::Write why)
{
    // A copy still waiting to go out will reach the device anyway; queueing another behind it
    // on a slow line would pile up copies without end. So would a copy sent while the device is
    // still working through earlier lines' copies: it waits behind them there.
    if (m_port.BytesToWrite() > 0 || StaleCopiesOutstanding()) {
        TimerSendLine->start(kResendSilenceMs);
        m_observer->resendHeld(SendFileRow - 1);
        return;
    }
    m_writeCause = why;
    ++m_resent;
    WriteDatatoUSB();
}

void UpdateSession::onAnswer(const QByteArray& answer)
{
    const bool ack = answer.contains(kAck);
    const bool xon = answer.contains(kXon);
    if (!xon)
        return;
    const std::int64_t now = m_timers.nowMs();
    // Before the first line (a banner, a "ready" in the start delay), or sooner than the copy it
    // would answer could have reached the device (a status byte, noise): it answers no copy.
    if (!m_lineWritten || BeforeItsCopyLeft(now)) {
        // An ACK no line of that rate could have carried yet: the port's rate is not the line's
        // (an adapter emulated in a virtual machine passes bytes at once). Not this answer, nor
        // the rate for the rest of the update, is trusted; a resend then pairs as usual.
        if (m_lineWritten && ack)
            m_rateUntrusted = true;
        m_observer->answerJudged(answer, UpdateObserver::Answer::Ignored);
        return;
    }
    // More answers than copies: one answered none, so any later pairing may be off by one.
    if (++m_answersHeard > m_copiesWritten) {
        m_observer->answerJudged(answer, UpdateObserver::Answer::Surplus);
        AnswersOutnumberCopies();
        return;
    }
    // The copy this answer belongs to, and how long the device took over it: from when it had
    // the copy, or had finished the one before, whichever came later.
    std::optional<Copy> copy;
    if (!m_unanswered.empty()) {
        copy = m_unanswered.front();
        m_unanswered.pop_front();
        m_mostDeviceMs = std::max(m_mostDeviceMs, now - std::max(copy->writtenAtMs, m_lastAnswerAtMs));
    }
    m_lastAnswerAtMs = now;
    if (m_confirmingEnd) {
        // Every line is in: the answer to a copy of the last, or to one taken for lost.
        m_observer->answerJudged(answer, UpdateObserver::Answer::Stale);
        AwaitEndSilence();
        return;
    }
    if (!copy || copy->row <= m_acceptedRow) {
        // The answer to a copy of a line already accepted, or to one taken for lost since: it
        // says nothing of the next.
        m_observer->answerJudged(answer, UpdateObserver::Answer::Stale);
        if (StaleCopiesOutstanding()) {
            AwaitStaleAnswers();
            return;
        }
        m_staleAnswerSilence->stop();
        if (m_awaitingStaleAnswers)
            ReleaseNextLine();
        return;
    }
    if (ack) {
        m_progressAtMs = now;
        m_refusedCopies = 0;
    } else {
        ++m_refusedCopies;
    }
    m_observer->answerJudged(answer, ack ? UpdateObserver::Answer::Accepted : UpdateObserver::Answer::Refused);
    if (ack) {
        m_acceptedRow = SendFileRow - 1;
        ++m_accepted;
        // The resend timer goes off before the next line is paced.
        TimerSendLine->stop();
        if (StaleCopiesOutstanding()) {
            // Answers to our own resends are still coming; taken for the next line they would
            // accept it unseen.
            m_awaitingStaleAnswers = true;
            AwaitStaleAnswers();
            m_staleWaitCap->start(static_cast<int>(kMostStaleWaitMs));
            return;
        }
        TimerSendFile->start(kNextLineMs);
    } else {
        ResendLine(UpdateObserver::Write::ResendRefused);
    }
}

bool UpdateSession::StaleCopiesOutstanding() const
{
    return !m_unanswered.empty() && m_unanswered.front().row <= m_acceptedRow;
}

int UpdateSession::SilenceMs() const
{
    // A device that took longer than the resend second over a copy may take as long over the
    // next, or twice as long: its silence means no more answers only once that has passed. A
    // copy lost on a fast line thus costs about one second, once.
    const std::int64_t silenceMs = std::max<std::int64_t>(kResendSilenceMs, 2 * m_mostDeviceMs + kAnswerJitterMs);
    return static_cast<int>(std::min<std::int64_t>(silenceMs, INT32_MAX));
}

void UpdateSession::AwaitStaleAnswers()
{
    m_staleAnswerSilence->start(SilenceMs());
}

std::int64_t UpdateSession::LeaveWire(int baud, qsizetype bytes)
{
    if (baud <= 0) {
        m_wireFreeAtUs = 0;
        return 0;
    }
    // Bytes written while earlier ones are still on the wire leave after them.
    const std::int64_t from = std::max(m_timers.nowMs() * 1000, m_wireFreeAtUs);
    m_wireFreeAtUs = from + static_cast<std::int64_t>(bytes) * kBitsPerByte * 1000000 / baud;
    return m_wireFreeAtUs;
}

bool UpdateSession::BeforeItsCopyLeft(std::int64_t nowMs) const
{
    // On a line of no rate (a pty) nothing tells when a copy could have arrived.
    if (m_rateUntrusted || m_unanswered.empty() || m_unanswered.front().leftAtUs == 0)
        return false;
    const Copy& copy = m_unanswered.front();
    const std::int64_t margin = kWireMarginUs + (copy.leftAtUs - copy.writtenAtMs * 1000) / kWireMarginShare;
    return nowMs * 1000 < copy.leftAtUs - margin;
}

void UpdateSession::ConfirmEnd()
{
    // The end mark on the first row: no line went, so no answer can be owed.
    if (!m_lineWritten) {
        CompleteUpdate();
        return;
    }
    // Every line is accepted; only once the device stays silent as long as it takes do its answers
    // add up to the copies written, and the update is complete.
    m_confirmingEnd = true;
    TimerSendLine->stop();
    AwaitEndSilence();
}

void UpdateSession::AwaitEndSilence()
{
    m_endSilence->start(SilenceMs());
}

void UpdateSession::EndSilent()
{
    m_endSilence->stop();
    if (m_confirmingEnd)
        CompleteUpdate();
}

void UpdateSession::AnswersOutnumberCopies()
{
    const int answers = static_cast<int>(std::min<std::int64_t>(m_answersHeard, INT32_MAX));
    const int copies = static_cast<int>(std::min<std::int64_t>(m_copiesWritten, INT32_MAX));
    m_updating = false;
    TimerSendFile->stop();
    TimerSendLine->stop();
    ForgetUnansweredCopies();
    Ended({End::How::Slipped, 0, answers, copies});
}

void UpdateSession::StaleAnswersSilent()
{
    m_staleAnswerSilence->stop();
    // Silent for longer than the device takes: nothing written before its last answer is still
    // to be answered. Those copies were lost on the way, whichever line they were of; a copy
    // whose answer was taken for an earlier one is among them, so no answer is waited for twice.
    while (!m_unanswered.empty() && m_unanswered.front().writtenAtMs <= m_lastAnswerAtMs)
        m_unanswered.pop_front();
    if (m_awaitingStaleAnswers)
        ReleaseNextLine();
}

void UpdateSession::ForgetUnansweredCopies()
{
    m_unanswered.clear();
    m_acceptedRow = -1;
    m_mostDeviceMs = 0;
    m_lastAnswerAtMs = m_timers.nowMs();
    m_awaitingStaleAnswers = false;
    m_staleAnswerSilence->stop();
    m_staleWaitCap->stop();
    m_confirmingEnd = false;
    m_endSilence->stop();
    m_wireFreeAtUs = 0;
}

void UpdateSession::ReleaseNextLine()
{
    m_awaitingStaleAnswers = false;
    m_staleWaitCap->stop();
    TimerSendLine->stop();
    TimerSendFile->start(kNextLineMs);
}

int UpdateSession::lines() const
{
    return m_file.linesToSend();
}

UpdateSession::Snapshot UpdateSession::snapshot() const
{
    Snapshot now;
    now.row = SendFileRow;
    now.lines = lines();
    now.accepted = m_accepted;
    now.resent = m_resent;
    now.updating = m_updating;
    now.msWithoutProgress = msWithoutProgress();
    now.refusedCopies = m_refusedCopies;
    now.confirmingEnd = m_confirmingEnd;
    now.lineInFlight = OutString;
    now.nextLineTimer = TimerState::of(*TimerSendFile);
    now.resendTimer = TimerState::of(*TimerSendLine);
    return now;
}

std::int64_t UpdateSession::msWithoutProgress() const
{
    return m_updating ? m_timers.nowMs() - m_progressAtMs : 0;
}

void UpdateSession::stop()
{
    const bool wasUpdating = m_updating;
    m_updating = false;
    TimerSendFile->stop();
    TimerSendLine->stop();
    ForgetUnansweredCopies();
    if (wasUpdating)
        Ended({End::How::Stopped});
}

void UpdateSession::CompleteUpdate()
{
    m_updating = false;
    ForgetUnansweredCopies();
    Ended({End::How::Completed, SendFileRow});
}

void UpdateSession::Ended(const End& end)
{
    if (m_ended)
        m_ended(end);
}

} // namespace tovrel
