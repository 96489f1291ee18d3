// Everything the device sends: the activity light, update answers and data lines.
#include "ui/Listbox.h"
#include "ui/Oval.h"
#include "ui/Window1.h"

#include <QLabel>
#include <QStringDecoder>

namespace tovrel {

namespace {

constexpr char kCr = 0x0D;
constexpr char kXon = 0x11;
constexpr char kAck = 0x06;
// A device that floods without ever sending XON must not eat the machine's memory; only
// whether an ACK came matters in what it sent.
constexpr qsizetype kMaxGatheredBytes = 1 << 20;

} // namespace

void Window1::Serial1_DataAvailable()
{
    const qsizetype before = inpkt.size();
    inpkt.append(Serial1->ReadAll());
    BlinkLight();
    if (FLASHUPDATE) {
        // Earlier bytes held no XON, or they would have been handed over already.
        if (QByteArrayView(inpkt).sliced(before).contains(kXon)) {
            inbuff = inpkt;
            ProcessInPacket();
            inbuff = QByteArray();
            inpkt = QByteArray();
        } else if (inpkt.size() > kMaxGatheredBytes) {
            const bool sawAck = inpkt.contains(kAck);
            inpkt = inpkt.right(kMaxGatheredBytes / 2);
            if (sawAck && !inpkt.contains(kAck))
                inpkt.prepend(kAck);
        }
        return;
    }
    if (!READINGDATA) {
        inData = inpkt;
        ProcessInPacket();
    }
    inpkt = QByteArray();
}

void Window1::Serial1_Error()
{
}

void Window1::ProcessInPacket()
{
    if (FLASHUPDATE) {
        ProcessUpdateAnswer();
        return;
    }
    if (inData.contains(kCr))
        ReadDravinePacket();
}

void Window1::ReadDravinePacket()
{
    READINGDATA = true;
    TimerReadDravinePacket->setEnabled(true);
}

void Window1::TimerReadDravinePacket_Action()
{
    TimerReadDravinePacket->setEnabled(false);
    READINGDATA = false;
    lblData->setText(displayText(inData));
}

void Window1::BlinkLight()
{
    static const QRgb kRed = qRgb(0xFF, 0x00, 0x00);
    static const QRgb kGreen = qRgb(0x00, 0xFF, 0x00);
    Oval1->setFillColor(QColor::fromRgb(Oval1->FillColor().rgb() == kRed ? kGreen : kRed));
}

QString Window1::displayText(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    // Bytes that are not UTF-8 are still shown, one character each.
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);

    QString shown;
    shown.reserve(text.size());
    bool pendingBreak = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == u'\n') {
            pendingBreak = true;
            continue;
        }
        if (pendingBreak && !shown.isEmpty())
            shown += QLatin1Char(' ');
        pendingBreak = false;
        if (u == u'\t')
            shown += QLatin1Char(' ');
        else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0))
            shown += QStringLiteral("\\x%1").arg(static_cast<int>(u), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

} // namespace tovrel
