#include "platform/ArgumentText.h"

namespace tovrel {

namespace {

constexpr char16_t kHeldByte = 0xDC00;

bool isHeldByte(char16_t unit)
{
    return unit >= kHeldByte + 0x80 && unit <= kHeldByte + 0xFF;
}

// The length of the valid UTF-8 sequence at `i`, and its code point; 0 when it is not one.
int sequenceAt(const QByteArray& bytes, qsizetype i, char32_t* codePoint)
{
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the length, its own bits of the value and the least value that needs it.
    struct Form {
        unsigned char mask;
        unsigned char lead;
        int length;
        char32_t least;
    };
    constexpr Form kForms[] = {{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
    int length = 0;
    char32_t value = 0;
    char32_t least = 0;
    for (const Form& form : kForms) {
        if ((lead & form.mask) == form.lead) {
            length = form.length;
            value = lead & static_cast<unsigned char>(~form.mask);
            least = form.least;
        }
    }
    if (length == 0)
        return 0;
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *codePoint = value;
    return length;
}

QString hexByte(unsigned value)
{
    return QStringLiteral("\\x") + QString::number(value, 16).rightJustified(2, QLatin1Char('0'));
}

} // namespace

QString fromArgument(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            text += QChar(byte);
            ++i;
            continue;
        }
        char32_t codePoint = 0;
        const int length = sequenceAt(bytes, i, &codePoint);
        if (length == 0) {
            text += QChar(static_cast<char16_t>(kHeldByte + byte));
            ++i;
            continue;
        }
        text += QString::fromUcs4(&codePoint, 1);
        i += length;
    }
    return text;
}

QByteArray toArgument(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // A held byte stands alone: after a high surrogate it would be half of a pair.
        if (!isHeldByte(unit) || (i > 0 && text[i - 1].isHighSurrogate()))
            continue;
        bytes += QStringView(text).mid(runStart, i - runStart).toUtf8();
        bytes += static_cast<char>(unit - kHeldByte);
        runStart = i + 1;
    }
    bytes += QStringView(text).mid(runStart).toUtf8();
    return bytes;
}

QString printable(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        const bool held = isHeldByte(unit) && !(i > 0 && text[i - 1].isHighSurrogate());
        if (held)
            shown += hexByte(unit - kHeldByte);
        else if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F))
            shown += hexByte(unit);
        else
            shown += text[i];
    }
    return shown;
}

} // namespace tovrel
