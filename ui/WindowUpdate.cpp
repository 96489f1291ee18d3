// The update on the window: choosing the file, starting the update, and the session's steps on
// the bar, the list and the buttons.
#include "ui/Listbox.h"
#include "ui/ProgressBar.h"
#include "ui/Window1.h"

#include <QComboBox>
#include <QPushButton>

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
        ProgressBar1->setMaximum(UpdateFileRowCount);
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
    ProgressBar1->setMaximum(UpdateFileRowCount);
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
    if (!FLASHUPDATE) {
        ProgressBar1->setValue(0);
        ProgressBar1->showValue(false);
    }
    m_session.btnUpdate_Action();
}

void Window1::updateStarted(int)
{
    ProgressBar1->setVisible(true);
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

void Window1::lineWritten(int row, const QByteArray&, Write why)
{
    if (why != Write::First)
        return;
    Listbox1->setSelected(row, true);
    Listbox1->setScrollPosition(row);
    ProgressBar1->setValue(row + 1);
    RequestFrame();
}

void Window1::ClearListBox()
{
    m_file.clear();
    Listbox1->DeleteAllRows();
}

void Window1::updateCompleted(int)
{
    ClearListBox();
    Listbox1->setVisible(false);
    lblInfo->setVisible(true);
    ShowInfo(QStringLiteral("Tovrel update complete!"));
    btnUpdate->setEnabled(false);
    cmdBrowse->setEnabled(false);
    ShowLastProgress();
    ProgressBar1->setVisible(false);
    PUPorts->setEnabled(m_portMenuWasEnabled);
    btnConnect->setEnabled(m_connectWasEnabled);
}

void Window1::updateStopped()
{
    ShowLastProgress();
    ProgressBar1->setVisible(false);
}

} // namespace tovrel
