// The update on the window: choosing the file, starting the update, and the session's steps on
// the bar, the list and the buttons.
#include "ui/Listbox.h"
#include "ui/OutcomeWords.h"
#include "ui/ProgressBar.h"
#include "ui/Window1.h"

#include <QComboBox>
#include <QPushButton>
#include <QSignalBlocker>

namespace tovrel {

void Window1::cmdBrowse_Action()
{
    const FileType type{QStringLiteral("Hex/hex"), QStringLiteral("HEX"), QStringLiteral(".HEX")};
    const QString before = lblFileName->text();
    lblFileName->setText(QStringLiteral("Loading file plase wait..."));
    UpdateFileName = desktop().GetOpenFolderItem(type);
    if (!UpdateFileName) {
        // Nothing was chosen: the label goes back to what it said of the file still loaded.
        lblFileName->setText(before);
        return;
    }

    Listbox1->DeleteAllRows();
    QString error;
    if (!m_file.load(UpdateFileName->Path, &error)) {
        btnUpdate->setEnabled(false);
        ProgressBar1->setMaximum(UpdateFileRowCount());
        ShowFileText(QStringLiteral("Could not read "), UpdateFileName->Name(), QStringLiteral(": ") + error);
        return;
    }

    // Update only when a line would go out before the end mark; otherwise it would report
    // success having sent nothing.
    btnUpdate->setEnabled(HasLinesToSend() && Serial1->IsOpen());
    QString note;
    if (m_file.rowCount() == 0)
        note = QStringLiteral(" (nothing to send: it is empty)");
    else if (!HasLinesToSend())
        note = QStringLiteral(" (nothing to send: its first line holds \";\")");
    ShowFileText(QStringLiteral("Selected file: "), UpdateFileName->Name(), note);
    ProgressBar1->setMaximum(UpdateFileRowCount());
}

bool Window1::HasLinesToSend() const
{
    return m_file.hasLinesToSend();
}

void Window1::ShowFileText(const QString& before, const QString& name, const QString& after)
{
    lblFileName->setText(before, name, after);
}

void Window1::btnUpdate_Action()
{
    if (!FLASHUPDATE()) {
        ProgressBar1->setValue(0);
        ProgressBar1->showValue(false);
    }
    m_job.session().start();
}

void Window1::updateStarted(int)
{
    ProgressBar1->setVisible(true);
    // An earlier update's outcome is no longer what is true now.
    if (lblInfo->text().startsWith(QLatin1String("Tovrel update complete!")))
        ShowInfo(ConnectedText());
    m_saidStall = false;
    m_stallSaidAtMs = -1;
    m_stallCheck->setEnabled(true);
    // A second start, a new file or another port in mid-transfer would hand the device a
    // corrupted firmware, or the rest of it to another device.
    ParkFocus();
    btnUpdate->setEnabled(false);
    cmdBrowse->setEnabled(false);
    PUPorts->setEnabled(false);
    btnConnect->setEnabled(false);
}

void Window1::lineWritten(int row, const QByteArray&, Write why)
{
    if (why != Write::First)
        return;
    Listbox1->setSelected(row, true);
    Listbox1->setScrollPosition(row);
    ProgressBar1->setValue(row + 1);
    RequestFrame();
}

void Window1::answerJudged(const QByteArray&, Answer how)
{
    if (how != Answer::Accepted || !m_saidStall)
        return;
    m_saidStall = false;
    m_stallSaidAtMs = -1;
    ShowInfo(ConnectedText());
}

void Window1::StallStep()
{
    if (!FLASHUPDATE()) {
        m_stallCheck->setEnabled(false);
        return;
    }
    // Looked at once a second rather than re-armed with every line: an update of thousands of
    // lines costs this nothing per line.
    UpdateOutcome now = m_job.stall();
    const std::int64_t stuckMs = now.msWithoutProgress;
    if (stuckMs < kStallSayMs || (m_stallSaidAtMs >= 0 && stuckMs - m_stallSaidAtMs < kStallSayMs))
        return;
    m_stallSaidAtMs = stuckMs - stuckMs % kStallSayMs;
    // Said again every so often, in whole steps, so the count stays true without a screen reader
    // hearing it every second.
    now.msWithoutProgress = m_stallSaidAtMs;
    ShowInfo(windowOutcomeText(now));
    m_saidStall = true;
}

QString Window1::ConnectedText() const
{
    return QStringLiteral("Connected to Tovrel on port: ") +
           (Serial1->serialPort() ? Serial1->serialPort()->Name : QString());
}

void Window1::ClearListBox()
{
    m_file.clear();
    Listbox1->DeleteAllRows();
}

void Window1::updateEnded(const UpdateOutcome& outcome)
{
    UpdateOver();
    switch (outcome.kind) {
    case UpdateOutcome::Kind::Completed:
        ClearListBox();
        Listbox1->setVisible(false);
        lblInfo->setVisible(true);
        ShowInfo(windowOutcomeText(outcome));
        btnUpdate->setEnabled(false);
        cmdBrowse->setEnabled(false);
        ShowLastProgress();
        ProgressBar1->setVisible(false);
        OfferNextDevice();
        return;
    case UpdateOutcome::Kind::Slipped:
        ShowLastProgress();
        ProgressBar1->setVisible(false);
        lblInfo->setVisible(true);
        ShowInfo(windowOutcomeText(outcome));
        // The file is still loaded and the port open: the update can go again from the top.
        btnUpdate->setEnabled(HasLinesToSend() && Serial1->IsOpen());
        cmdBrowse->setEnabled(Serial1->IsOpen());
        OfferNextDevice();
        return;
    case UpdateOutcome::Kind::Disconnected:
        ShowLastProgress();
        ProgressBar1->setVisible(false);
        PortWentAway(outcome.port, windowOutcomeText(outcome));
        return;
    default:
        // Stopped: the window is closing, or the port is.
        ShowLastProgress();
        ProgressBar1->setVisible(false);
        return;
    }
}

void Window1::UpdateOver()
{
    m_stallCheck->setEnabled(false);
    m_saidStall = false;
    m_stallSaidAtMs = -1;
}

void Window1::OfferNextDevice()
{
    // The next device goes by Connect, Browse and Update; Connect on the row of the port still
    // open takes that port again, whatever row the menu stood on.
    if (Serial1->serialPort()) {
        const int row = PUPorts->findText(Serial1->serialPort()->Name, Qt::MatchExactly);
        if (row > 0) {
            const QSignalBlocker quiet(PUPorts);
            PUPorts->setCurrentIndex(row);
        }
    }
    PUPorts->setEnabled(true);
    btnConnect->setEnabled(true);
}

} // namespace tovrel
