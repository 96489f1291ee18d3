#include "update/HexRecord.h"

#include <cstring>

namespace tovrel {

namespace {

constexpr qsizetype kRecordOverheadBytes = 5;   // count, address (2), type, checksum

// A digit's value, or -1: one load a digit where a file of half a million records is judged.
struct DigitTable {
    signed char value[256];
    constexpr DigitTable() : value()
    {
        for (int c = 0; c < 256; ++c)
            value[c] = -1;
        for (int c = 0; c < 10; ++c)
            value['0' + c] = static_cast<signed char>(c);
        for (int c = 0; c < 6; ++c) {
            value['a' + c] = static_cast<signed char>(10 + c);
            value['A' + c] = static_cast<signed char>(10 + c);
        }
    }
};
constexpr DigitTable kDigits;

int hexDigit(char c)
{
    return kDigits.value[static_cast<unsigned char>(c)];
}

bool onlySpacesOrTabs(const char* data, qsizetype from, qsizetype size)
{
    for (qsizetype i = from; i < size; ++i) {
        if (data[i] != ' ' && data[i] != '\t')
            return false;
    }
    return true;
}

// The record's i-th byte (the count is byte 0); its two digits are known to be hex.
unsigned recordByte(const char* data, qsizetype i)
{
    return static_cast<unsigned>(hexDigit(data[1 + 2 * i]) * 16 + hexDigit(data[2 + 2 * i]));
}

qsizetype dataBytesFor(unsigned count, HexCount width)
{
    return width == HexCount::Words ? 2 * qsizetype(count) : qsizetype(count);
}

// The whole record's characters, ":" included.
qsizetype recordChars(unsigned count, HexCount width)
{
    return 1 + 2 * (kRecordOverheadBytes + dataBytesFor(count, width));
}

// The width a record of count `n` and `dataBytes` data bytes reads with, given what is known.
// A count of 0 fits both widths; any other count tells them apart when the width is unknown.
HexCount widthFor(unsigned n, qsizetype dataBytes, HexCount known)
{
    if (known != HexCount::Unknown || n == 0)
        return known;
    if (dataBytes == dataBytesFor(n, HexCount::Bytes))
        return HexCount::Bytes;
    if (dataBytes == dataBytesFor(n, HexCount::Words))
        return HexCount::Words;
    return known;
}

} // namespace

bool startsHexRecord(const char* data, qsizetype size)
{
    return size > 0 && data[0] == ':';
}

bool startsWithByteOrderMark(const char* data, qsizetype size)
{
    return size >= kByteOrderMarkBytes && std::memcmp(data, kByteOrderMark, kByteOrderMarkBytes) == 0;
}

bool isValidHexRecord(const char* data, qsizetype size, HexCount* count)
{
    if (size < 1 + 2 * kRecordOverheadBytes || data[0] != ':' || (size - 1) % 2 != 0)
        return false;
    const auto* digits = reinterpret_cast<const unsigned char*>(data + 1);
    const qsizetype bytes = (size - 1) / 2;
    unsigned sum = 0;
    int bad = 0;
    for (qsizetype i = 0; i < bytes; ++i) {
        const int high = kDigits.value[digits[2 * i]];
        const int low = kDigits.value[digits[2 * i + 1]];
        bad |= high | low;
        sum += static_cast<unsigned>(high * 16 + low);
    }
    if (bad < 0 || (sum & 0xFF) != 0)
        return false;
    const unsigned n = static_cast<unsigned>(kDigits.value[digits[0]] * 16 + kDigits.value[digits[1]]);
    const qsizetype dataBytes = bytes - kRecordOverheadBytes;
    const HexCount width = widthFor(n, dataBytes, *count);
    if (dataBytes != dataBytesFor(n, width))
        return false;
    *count = width;
    return true;
}

QString hexRecordFault(const char* data, qsizetype size, HexCount* count)
{
    if (isValidHexRecord(data, size, count))
        return QString();
    if (startsWithByteOrderMark(data, size))
        return QStringLiteral("byte order mark");
    if (!startsHexRecord(data, size)) {
        if (onlySpacesOrTabs(data, 0, size))
            return QStringLiteral("only spaces or tabs");
        if (hexDigit(data[0]) >= 0)
            return QStringLiteral("no ':' at the start");
        return QStringLiteral("not a HEX record");
    }
    qsizetype digitsEnd = 1;
    while (digitsEnd < size && hexDigit(data[digitsEnd]) >= 0)
        ++digitsEnd;
    if (digitsEnd < size) {
        // The digits stop early: a whole record with something after it, or a wrong digit.
        if (digitsEnd >= 3) {
            const unsigned n = recordByte(data, 0);
            const bool whole = *count == HexCount::Unknown
                                   ? digitsEnd == recordChars(n, HexCount::Bytes)
                                         || digitsEnd == recordChars(n, HexCount::Words)
                                   : digitsEnd == recordChars(n, *count);
            if (whole) {
                return onlySpacesOrTabs(data, digitsEnd, size) ? QStringLiteral("trailing space or tab")
                                                               : QStringLiteral("text after the record");
            }
        }
        return QStringLiteral("not HEX at column %1").arg(digitsEnd + 1);
    }

    const qsizetype digits = size - 1;
    if (digits % 2 != 0)
        return QStringLiteral("odd HEX digit count");
    const qsizetype bytes = digits / 2;
    if (bytes < kRecordOverheadBytes)
        return QStringLiteral("HEX record too short");
    const unsigned n = recordByte(data, 0);
    const qsizetype dataBytes = bytes - kRecordOverheadBytes;
    const HexCount width = widthFor(n, dataBytes, *count);
    if (dataBytes != dataBytesFor(n, width))
        return width == HexCount::Words ? QStringLiteral("bad HEX word count") : QStringLiteral("bad HEX byte count");
    unsigned sum = 0;
    for (qsizetype i = 0; i < bytes; ++i)
        sum += recordByte(data, i);
    if ((sum & 0xFF) != 0)
        return QStringLiteral("bad HEX checksum");
    *count = width;
    return QString();
}

} // namespace tovrel
