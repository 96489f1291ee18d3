// Sending the update file line by line, each paced by the device's answer.
#include "ui/Listbox.h"
#include "ui/ProgressBar.h"
#include "ui/Window1.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace tovrel {

namespace {

constexpr char kAck = 0x06;
constexpr char kCr = 0x0D;
constexpr char kXon = 0x11;
constexpr int kStartDelayMs = 2000;
constexpr int kNextLineMs = 1;
constexpr std::int64_t kResendSilenceMs = 1000;
// How much later than the device's own time an answer may still arrive (the line, the system).
constexpr std::int64_t kAnswerJitterMs = 100;
// However long a copy took (it may have waited in a slow line's queue), a lost copy never holds
// the next line longer than this.
constexpr std::int64_t kMostStaleWaitMs = 5000;
// "RRMR" and ENQ, with no CR.
const QByteArray kUpdateStart = QByteArrayLiteral("RRMR\x05");

} // namespace

void Window1::btnUpdate_Action()
{
    if (!FLASHUPDATE) {
        // A new update starts from the top of the list it was loaded with.
        SendFileRow = 0;
        OutString = QByteArray();
        ProgressBar1->setValue(0);
        ProgressBar1->showValue(false);
    }
    ForgetUnansweredCopies();
    Serial1->Write(kUpdateStart);
    inbuff = QByteArray();
    FLASHUPDATE = true;
    TimerSendFile->setPeriod(kStartDelayMs);
    TimerSendFile->setEnabled(true);
    ProgressBar1->setVisible(true);
    m_observer->updateStarted(UpdateFileRowCount);
    // A second start, a new file or another port in mid-transfer would hand the device a
    // corrupted firmware, or the rest of it to another device.
    ParkFocus();
    btnUpdate->setEnabled(false);
    cmdBrowse->setEnabled(false);
    m_portMenuWasEnabled = PUPorts->isEnabled();
    m_connectWasEnabled = btnConnect->isEnabled();
    PUPorts->setEnabled(false);
    btnConnect->setEnabled(false);
}

void Window1::TimerSendFile_Action()
{
    TimerSendFile->setEnabled(false);
    TimerSendFile->setPeriod(kNextLineMs);
    if (OutString.contains("';"))
        return;
    // Every line has been accepted and no end mark came: the update is done.
    if (SendFileRow < 0 || SendFileRow >= Listbox1->ListCount()) {
        CompleteUpdate();
        return;
    }
    GetNextLine();
    if (SendFileRow > UpdateFileRowCount)
        return;
    if (OutString.contains(';')) {
        CompleteUpdate();
        return;
    }
    m_writeCause = UpdateObserver::Write::First;
    WriteDatatoUSB();
    ++SendFileRow;
    ProgressBar1->setValue(SendFileRow);
    RequestFrame();
}

void Window1::GetNextLine()
{
    OutString = Listbox1->List(SendFileRow);
    OutString.append(kCr);
    Listbox1->setSelected(SendFileRow, true);
    Listbox1->setScrollPosition(SendFileRow);
}

void Window1::WriteDatatoUSB()
{
    Serial1->Flush();
    Serial1->Write(OutString);
    if (!OutString.isEmpty())
        m_unansweredSince.push_back(m_timers->nowMs());
    // The row in flight: the pacing step counts it only after the write.
    const int row = m_writeCause == UpdateObserver::Write::First ? SendFileRow : SendFileRow - 1;
    m_observer->lineWritten(row, OutString, m_writeCause);
    TimerSendLine->setEnabled(false);
    TimerSendLine->setEnabled(true);
}

void Window1::TimerSendLine_Action()
{
    if (FLASHUPDATE && OutString.size() > 0)
        ResendLine(UpdateObserver::Write::ResendSilence);
}

void Window1::ResendLine(UpdateObserver::Write why)
{
    // A copy still waiting to go out will reach the device anyway; queueing another behind it
    // on a slow line would pile up copies without end.
    if (Serial1->BytesToWrite() > 0) {
        TimerSendLine->setEnabled(false);
        TimerSendLine->setEnabled(true);
        m_observer->resendHeld(SendFileRow - 1);
        return;
    }
    m_writeCause = why;
    WriteDatatoUSB();
}

void Window1::ProcessUpdateAnswer()
{
    const bool ack = inbuff.contains(kAck);
    const bool xon = inbuff.contains(kXon);
    if (!xon)
        return;
    // The copy this answer belongs to, and how long the device took over it.
    std::int64_t tookMs = 0;
    if (!m_unansweredSince.empty()) {
        tookMs = m_timers->nowMs() - m_unansweredSince.front();
        m_unansweredSince.pop_front();
    }
    if (m_awaitingStaleAnswers) {
        // The answer to an earlier copy of the line already accepted: it says nothing of the next.
        m_observer->answerJudged(inbuff, UpdateObserver::Answer::Stale);
        inbuff = QByteArray();
        if (m_unansweredSince.empty())
            ReleaseNextLine();
        else
            AwaitStaleAnswers(tookMs);
        return;
    }
    m_observer->answerJudged(inbuff, ack ? UpdateObserver::Answer::Accepted : UpdateObserver::Answer::Refused);
    if (ack) {
        // The resend timer goes off before the next line is paced.
        TimerSendLine->setEnabled(false);
        inbuff = QByteArray();
        if (!m_unansweredSince.empty()) {
            // Answers to our own resends are still coming; taken for the next line they would
            // accept it unseen.
            m_awaitingStaleAnswers = true;
            AwaitStaleAnswers(tookMs);
            return;
        }
        TimerSendFile->setEnabled(true);
    } else {
        inbuff = QByteArray();
        ResendLine(UpdateObserver::Write::ResendRefused);
    }
}

void Window1::AwaitStaleAnswers(std::int64_t deviceTookMs)
{
    // A device that took longer than the resend second over one copy may take as long over the
    // next: its silence means no more answers only once that much time has passed. A copy lost
    // on a fast line thus costs about one second, once.
    const std::int64_t silenceMs = std::max<std::int64_t>(kResendSilenceMs, deviceTookMs + kAnswerJitterMs);
    m_staleAnswerSilence->setEnabled(false);
    m_staleAnswerSilence->setPeriod(static_cast<int>(std::min<std::int64_t>(silenceMs, kMostStaleWaitMs)));
    m_staleAnswerSilence->setEnabled(true);
}

void Window1::ForgetUnansweredCopies()
{
    m_unansweredSince.clear();
    m_awaitingStaleAnswers = false;
    m_staleAnswerSilence->setEnabled(false);
}

void Window1::ReleaseNextLine()
{
    m_awaitingStaleAnswers = false;
    m_staleAnswerSilence->setEnabled(false);
    TimerSendLine->setEnabled(false);
    TimerSendFile->setEnabled(true);
}

void Window1::StopUpdate()
{
    FLASHUPDATE = false;
    TimerSendFile->setEnabled(false);
    TimerSendLine->setEnabled(false);
    ForgetUnansweredCopies();
    ShowLastProgress();
    ProgressBar1->setVisible(false);
}

void Window1::ClearListBox()
{
    Listbox1->DeleteAllRows();
}

void Window1::CompleteUpdate()
{
    ClearListBox();
    Listbox1->setVisible(false);
    lblInfo->setVisible(true);
    ShowInfo(QStringLiteral("Tovrel update complete!"));
    btnUpdate->setEnabled(false);
    cmdBrowse->setEnabled(false);
    FLASHUPDATE = false;
    ForgetUnansweredCopies();
    ShowLastProgress();
    ProgressBar1->setVisible(false);
    PUPorts->setEnabled(m_portMenuWasEnabled);
    btnConnect->setEnabled(m_connectWasEnabled);
    m_observer->updateCompleted(SendFileRow);
}

} // namespace tovrel
