// Picking a port from the menu and connecting to it by hand.
#include "link/ManualConnect.h"

#include "ui/Window1.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace tovrel {

namespace {

QString capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace

bool portNameEnablesConnect(const QString& name)
{
    // Case matters: "Bluetooth-Incoming-Port" is no COM port. Linux names its USB serial
    // adapters ttyUSB<n> and ttyACM<n>.
    return name.contains(QStringLiteral("COM")) || name.contains(QStringLiteral("usbserial")) ||
           name.startsWith(QStringLiteral("ttyUSB")) || name.startsWith(QStringLiteral("ttyACM"));
}

QString portPathFor(const QString& name)
{
    if (name.contains(QStringLiteral("COM")))
        return name;
    return QStringLiteral("/dev/cu.") + name;
}

void Window1::PUPorts_Change()
{
    // Connect is only ever switched on here, never off; an update keeps it off to the end.
    if (!FLASHUPDATE && portNameEnablesConnect(PUPorts->currentText()))
        btnConnect->setEnabled(true);
}

void Window1::btnConnect_Action()
{
    const QString path = portPathFor(PUPorts->currentText());
    const std::optional<SerialPort> working = Serial1->serialPort();
    Serial1->setSerialPort(System().SerialPortByPath(path));
    Serial1->Baud = 14;
    Serial1->Parity = 0;
    Serial1->Bits = 3;
    if (Serial1->Open()) {
        inbuff = Serial1->ReadAll();
        // No file may be loaded into an update that is running.
        if (!FLASHUPDATE) {
            cmdBrowse->setEnabled(true);
            // A file still loaded after a lost port goes again, from its top.
            btnUpdate->setEnabled(HasLinesToSend());
        }
        if (m_linkTrouble) {
            m_linkTrouble = false;
            ShowInfo(QStringLiteral("Connected to Tovrel on port: ") + Serial1->serialPort()->Name);
        }
        return;
    }
    // A failed open leaves a working line open (and a running update going): it stays the port.
    if (Serial1->IsOpen())
        Serial1->setSerialPort(working);
    const int code = Serial1->LastErrorCode();
    desktop().MsgBox(QStringLiteral("There is an issue with the com port error: ") + QString::number(code) +
                     QStringLiteral("\n\n") + capitalised(openFailureMeaning(code)));
}

} // namespace tovrel
