// Everything the device sends: the activity light, update answers and data lines.
#include "ui/Listbox.h"
#include "ui/Oval.h"
#include "ui/Window1.h"

#include <QLabel>
#include <QStringDecoder>

#include <algorithm>

namespace tovrel {

namespace {

constexpr char kCr = 0x0D;
constexpr char kXon = 0x11;
constexpr char kAck = 0x06;
// A device that floods without ever sending XON must not eat the machine's memory; only
// whether an ACK came matters in what it sent.
constexpr qsizetype kMaxGatheredBytes = 1 << 20;
// A data line longer than this shows as its start and an ellipsis.
constexpr qsizetype kMostShownChars = 1000;
constexpr qsizetype kDecodeStepBytes = 4096;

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
