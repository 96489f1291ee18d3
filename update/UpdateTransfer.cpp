// Sending the update file line by line, each paced by the device's answer.
#include "ui/Listbox.h"
#include "ui/Window1.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace tovrel {

namespace {

constexpr char kAck = 0x06;
constexpr char kCr = 0x0D;
constexpr char kXon = 0x11;
constexpr int kStartDelayMs = 2000;
constexpr int kNextLineMs = 1;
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
    }
    m_unansweredCopies = 0;
    m_awaitingStaleAnswers = false;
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
        ++m_unansweredCopies;
    // The row in flight: the pacing step counts it only after the write.
    const int row = m_writeCause == UpdateObserver::Write::First ? SendFileRow : SendFileRow - 1;
    m_observer->lineWritten(row, OutString, m_writeCause);
    TimerSendLine->setEnabled(false);
    TimerSendLine->setEnabled(true);
}

void Window1::TimerSendLine_Action()
{
    if (m_awaitingStaleAnswers) {
        // A second of silence: the copies still unanswered were lost on the way.
        m_unansweredCopies = 0;
        ReleaseNextLine();
        return;
    }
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
    if (m_unansweredCopies > 0)
        --m_unansweredCopies;
    if (m_awaitingStaleAnswers) {
        // The answer to an earlier copy of the line already accepted: it says nothing of the next.
        m_observer->answerJudged(inbuff, UpdateObserver::Answer::Stale);
        inbuff = QByteArray();
        if (m_unansweredCopies == 0) {
            ReleaseNextLine();
        } else {
            TimerSendLine->setEnabled(false);
            TimerSendLine->setEnabled(true);
        }
        return;
    }
    m_observer->answerJudged(inbuff, ack ? UpdateObserver::Answer::Accepted : UpdateObserver::Answer::Refused);
    if (ack) {
        // The resend timer goes off before the next line is paced.
        TimerSendLine->setEnabled(false);
        inbuff = QByteArray();
        if (m_unansweredCopies > 0) {
            // Answers to our own resends are still coming; taken for the next line they would
            // accept it unseen. The resend countdown now measures their silence.
            m_awaitingStaleAnswers = true;
            TimerSendLine->setEnabled(true);
            return;
        }
        TimerSendFile->setEnabled(true);
    } else {
        inbuff = QByteArray();
        ResendLine(UpdateObserver::Write::ResendRefused);
    }
}

void Window1::ReleaseNextLine()
{
    m_awaitingStaleAnswers = false;
    TimerSendLine->setEnabled(false);
    TimerSendFile->setEnabled(true);
}

void Window1::StopUpdate()
{
    FLASHUPDATE = false;
    TimerSendFile->setEnabled(false);
    TimerSendLine->setEnabled(false);
    m_unansweredCopies = 0;
    m_awaitingStaleAnswers = false;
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
    lblInfo->setText(QStringLiteral("Tovrel update complete!"));
    btnUpdate->setEnabled(false);
    cmdBrowse->setEnabled(false);
    FLASHUPDATE = false;
    m_unansweredCopies = 0;
    m_awaitingStaleAnswers = false;
    ProgressBar1->setVisible(false);
    PUPorts->setEnabled(m_portMenuWasEnabled);
    btnConnect->setEnabled(m_connectWasEnabled);
    m_observer->updateCompleted(SendFileRow);
}

} // namespace tovrel
