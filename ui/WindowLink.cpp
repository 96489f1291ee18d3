// The link on the window: the port menu, Connect, the light, the data line and a lost port.
#include "link/PortNames.h"
#include "ui/OutcomeWords.h"
#include "ui/Oval.h"
#include "ui/PortMenu.h"
#include "ui/ServiceCodes.h"
#include "ui/Window1.h"

#include <QComboBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStringDecoder>

#include <algorithm>

namespace tovrel {

namespace {

// A data line longer than this shows as its start and an ellipsis.
constexpr qsizetype kMostShownChars = 1000;
constexpr qsizetype kDecodeStepBytes = 4096;

const QString kChoosePortText = QStringLiteral("Choose the device's port and press Connect.");

QString capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace

bool Window1::DiscoverPorts()
{
    const std::vector<SerialPort> ports = m_job.link().listPorts();
    for (const SerialPort& port : ports) {
        PUPorts->addItem(port.Name);
        PUPorts->setEnabled(true);
    }
    if (ports.empty()) {
        ShowInfo(QStringLiteral(
            "Tovrel not dectected. Check your computer's com port settings and try again."));
        return false;
    }
    const std::optional<SerialPort> single = Link::portToConnectAtStart(ports);
    if (!single && ports.size() == 1) {
        // Not taken for the device, yet the person may know better: it is offered for Connect.
        lblInfo->setVisible(true);
        ShowInfo(QStringLiteral("One port was found, %1, and it does not look like a Tovrel adapter. Press Connect "
                                "to use it anyway.")
                     .arg(ports.front().Name));
        Serial1->setSerialPort(ports.front());
        m_linkTrouble = true;
        return true;
    }
    if (!single) {
        // Several ports: without a word the window would seem to wait on nothing.
        ShowInfo(kChoosePortText);
        m_linkTrouble = true;
        return false;
    }

    PUPorts->setEnabled(false);
    if (!m_job.open(single)) {
        // Never a silent dead end: say why, and the open handler offers Connect for a retry.
        lblInfo->setVisible(true);
        ShowInfo(windowOutcomeText(m_job.openFailure()));
        m_linkTrouble = true;
        return true;
    }
    cmdBrowse->setEnabled(true);
    btnConnect->setEnabled(false);
    lblInfo->setVisible(true);
    m_linkTrouble = false;
    // The name as the system gives it now, at the adapter's own place in the list.
    const auto at = std::find_if(ports.begin(), ports.end(), [&](const SerialPort& p) { return p.Path == single->Path; });
    const std::optional<SerialPort> named = System().SerialPortAt(static_cast<int>(at - ports.begin()));
    ShowInfo(QStringLiteral("Connected to Tovrel on port: ") + (named ? named->Name : single->Name));
    return false;
}

void Window1::PUPorts_Change()
{
    // Connect is only ever switched on here, never off; an update keeps it off to the end.
    if (!FLASHUPDATE() && portNameEnablesConnect(PUPorts->currentText()))
        btnConnect->setEnabled(true);
}

void Window1::btnConnect_Action()
{
    // Baud, Parity and Bits set again in the service's codes before the open; Stop stays as it is.
    ServiceCodes codes = codesForLine(Serial1->line);
    codes.Baud = kDesignCodes.Baud;
    codes.Parity = kDesignCodes.Parity;
    codes.Bits = kDesignCodes.Bits;
    if (m_job.link().connectPath(portPathFor(PUPorts->currentText()), lineForCodes(codes))) {
        // The person's choice (even a port that does not look like the device) is not taken over.
        m_job.link().watchForPorts(false);
        // No file may be loaded into an update that is running.
        if (!FLASHUPDATE()) {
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
    const int code = Serial1->LastErrorCode();
    desktop().MsgBox(QStringLiteral("There is an issue with the com port error: ") + QString::number(code) +
                     QStringLiteral("\n\n") + capitalised(openFailureMeaning(code)));
}

void Window1::portLost(const QString& port)
{
    QString text = windowDisconnectedText(port, false, 0, 0);
    // Many devices restart once their update is in: the update they took stays said.
    if (lblInfo->text().startsWith(QLatin1String("Tovrel update complete!")))
        text = QStringLiteral("Tovrel update complete! The device then left port %1 (restarting?). Connect again "
                              "when it is back.")
                   .arg(port);
    PortWentAway(port, text);
}

void Window1::PortWentAway(const QString& port, const QString& text)
{
    // Nothing can be sent to a closed port; a new Connect brings both back.
    ParkFocus();
    btnUpdate->setEnabled(false);
    cmdBrowse->setEnabled(false);
    lblInfo->setVisible(true);
    ShowInfo(text);
    m_linkTrouble = true;
    OfferConnect(port);
}

void Window1::OfferConnect(const QString& port)
{
    // The device may come back under another name: the list is read again.
    while (PUPorts->count() > 1)
        PUPorts->removeItem(PUPorts->count() - 1);
    PUPorts->setCurrentIndex(0);
    for (const SerialPort& listed : m_job.link().listPorts())
        PUPorts->addItem(listed.Name);
    int pick = PUPorts->findText(port, Qt::MatchExactly);
    if (pick <= 0 && PUPorts->count() == 2)
        pick = 1;
    if (pick > 0)
        PUPorts->setCurrentIndex(pick);
    PUPorts->setEnabled(true);
    btnConnect->setEnabled(true);
    // The device may come back, or come beside a built-in port: noticed when it does.
    m_job.link().watchForPorts(!Serial1->IsOpen());
}

void Window1::portsAppeared()
{
    while (PUPorts->count() > 1)
        PUPorts->removeItem(PUPorts->count() - 1);
    PUPorts->setCurrentIndex(0);
    if (lblInfo->text().startsWith(QLatin1String("Tovrel not dectected.")))
        ShowInfo(QString());
    // As at start, with the ports there now.
    const bool offer = DiscoverPorts();
    btnConnect->setEnabled(false);
    if (offer) {
        OfferConnect(Serial1->serialPort() ? Serial1->serialPort()->Name : QString());
    } else if (Serial1->IsOpen()) {
        // A file still loaded after a lost port goes again, from its top.
        btnUpdate->setEnabled(HasLinesToSend());
    }
    // Several adapters left to choose from: one of them may go, leaving the one to take.
    m_job.link().watchForPorts(!Serial1->IsOpen());
}

void Window1::RefreshPortMenu()
{
    if (FLASHUPDATE())
        return;
    const QString chosen = PUPorts->currentIndex() > 0 ? PUPorts->currentText() : QString();
    QStringList listed;
    for (const SerialPort& port : m_job.link().listPorts())
        listed << port.Name;
    QStringList shown;
    for (int i = 1; i < PUPorts->count(); ++i)
        shown << PUPorts->itemText(i);
    if (listed == shown)
        return;
    {
        // Rebuilding the rows is no choice of the person's.
        const QSignalBlocker quiet(PUPorts);
        while (PUPorts->count() > 1)
            PUPorts->removeItem(PUPorts->count() - 1);
        PUPorts->addItems(listed);
        const int kept = chosen.isEmpty() ? -1 : PUPorts->findText(chosen, Qt::MatchExactly);
        PUPorts->setCurrentIndex(kept > 0 ? kept : 0);
    }
    if (PUPorts->currentText() != (chosen.isEmpty() ? PUPorts->itemText(0) : chosen))
        PUPorts_Change();
}

void Window1::bytesArrived()
{
    BlinkLight();
}

void Window1::dataLine(const QByteArray& chunk)
{
    lblData->setText(displayText(chunk));
}

void Window1::BlinkLight()
{
    static const QRgb kRed = qRgb(0xFF, 0x00, 0x00);
    static const QRgb kGreen = qRgb(0x00, 0xFF, 0x00);
    Oval1->setFillColor(QColor::fromRgb(Oval1->FillColor().rgb() == kRed ? kGreen : kRed));
    RequestFrame();
}

QString Window1::displayText(const QByteArray& bytes)
{
    // Bytes that are not UTF-8 are still shown, one character each.
    const QByteArrayView all(bytes);
    QStringDecoder decoder(all.isValidUtf8() ? QStringDecoder::Utf8 : QStringDecoder::Latin1);

    QString shown;
    bool pendingBreak = false;
    bool cut = false;
    auto add = [&](QStringView piece) {
        if (shown.size() + piece.size() > kMostShownChars) {
            shown += piece.left(kMostShownChars - shown.size());
            cut = true;
        } else {
            shown += piece;
        }
    };
    // A one-line label shows little of a long chunk: only that much of it is decoded.
    for (qsizetype at = 0; at < all.size() && !cut; at += kDecodeStepBytes) {
        const QString text = decoder.decode(all.sliced(at, std::min(kDecodeStepBytes, all.size() - at)));
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u == u'\r' || u == u'\n') {
                pendingBreak = true;
                continue;
            }
            if (pendingBreak && !shown.isEmpty())
                add(u" ");
            pendingBreak = false;
            if (u == u'\t')
                add(u" ");
            else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0))
                add(QStringLiteral("\\x%1").arg(static_cast<int>(u), 2, 16, QLatin1Char('0')));
            else
                add(QStringView(&c, 1));
            if (cut)
                break;
        }
    }
    if (cut) {
        if (!shown.isEmpty() && shown.back().isHighSurrogate())
            shown.chop(1);
        shown += u'\u2026';
    }
    return shown;
}

} // namespace tovrel
