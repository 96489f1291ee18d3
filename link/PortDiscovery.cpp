// Listing the serial ports at start-up and connecting by itself to a lone one.
#include "ui/Window1.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <cstdint>

namespace tovrel {

bool Window1::DiscoverPorts()
{
    std::int32_t i = 0;
    // The count is read before every pass: ports may come and go while we list them.
    while (System().SerialPortCount() - 1 >= i) {
        const std::optional<SerialPort> port = System().SerialPortAt(i);
        if (!port)
            break;   // gone since the count was read: the list ends here
        PUPorts->addItem(port->Name);
        PUPorts->setEnabled(true);
        ++i;
    }

    if (i == 0) {
        ShowInfo(QStringLiteral(
            "Tovrel not dectected. Check your computer's com port settings and try again."));
        return false;
    }
    if (i != 1)
        return false;

    const std::optional<SerialPort> single = System().SerialPortAt(0);
    Serial1->setSerialPort(single);
    PUPorts->setEnabled(false);
    if (!Serial1->Open()) {
        // Never a silent dead end: say why, and the open handler offers Connect for a retry.
        lblInfo->setVisible(true);
        ShowInfo(QStringLiteral("Could not open port %1: %2")
                             .arg(single ? single->Name : QString(), openFailureMeaning(Serial1->LastErrorCode())));
        m_linkTrouble = true;
        return true;
    }
    inbuff = Serial1->ReadAll();
    cmdBrowse->setEnabled(true);
    btnConnect->setEnabled(false);
    lblInfo->setVisible(true);
    const std::optional<SerialPort> named = System().SerialPortAt(0);
    const QString name = named ? named->Name : single->Name;
    ShowInfo(QStringLiteral("Connected to Tovrel on port: ") + name);
    return false;
}

} // namespace tovrel
