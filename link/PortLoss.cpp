// A port that goes away, or would not open: said in the window, and a way back offered.
#include "ui/Window1.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace tovrel {

void Window1::Serial1_Lost()
{
    const QString port = Serial1->serialPort() ? Serial1->serialPort()->Name : QString();
    const bool duringUpdate = FLASHUPDATE;
    // SendFileRow has already counted the line in flight.
    const int line = SendFileRow;
    if (duringUpdate)
        StopUpdate();
    Serial1->Close();
    inpkt = QByteArray();
    // Nothing can be sent to a closed port; a new Connect brings both back.
    ParkFocus();
    btnUpdate->setEnabled(false);
    cmdBrowse->setEnabled(false);

    QString text = QStringLiteral("Tovrel disconnected from port %1").arg(port);
    if (duringUpdate) {
        text += line > 0 ? QStringLiteral(" at line %1 of %2.").arg(line).arg(UpdateFileRowCount)
                         : QStringLiteral(" before the first line.");
        text += QStringLiteral(" Connect and start the update again.");
    } else {
        text += QStringLiteral(". Connect again when it is back.");
    }
    lblInfo->setVisible(true);
    ShowInfo(text);
    m_linkTrouble = true;
    m_observer->portLost(port, duringUpdate, line - 1, UpdateFileRowCount);
    OfferConnect(port);
}

void Window1::OfferConnect(const QString& port)
{
    // The device may come back under another name: the list is read again.
    while (PUPorts->count() > 1)
        PUPorts->removeItem(PUPorts->count() - 1);
    PUPorts->setCurrentIndex(0);
    const int count = System().SerialPortCount();
    for (int i = 0; i < count; ++i) {
        const std::optional<SerialPort> listed = System().SerialPortAt(i);
        if (!listed)
            break;
        PUPorts->addItem(listed->Name);
    }
    int pick = PUPorts->findText(port, Qt::MatchExactly);
    if (pick <= 0 && PUPorts->count() == 2)
        pick = 1;
    if (pick > 0)
        PUPorts->setCurrentIndex(pick);
    PUPorts->setEnabled(true);
    btnConnect->setEnabled(true);
}

} // namespace tovrel
