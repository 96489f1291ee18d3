/*
 * Judges whether one line is a single whole Intel HEX record and, if not, puts the first fault
 * found into a few words. hexRecordFault measures the run of hex digits after the colon, then
 * compares the length with the count field, then adds up the bytes. That order matters: recordByte
 * does no checking of its own. The caller passes the same count width from line to line, so
 * earlier records decide how later ones are measured.
 */
#include "update/HexRecord.h"

#include <cstring>

namespace tovrel {

namespace {

constexpr qsizetype kRecordOverheadBytes = 5;   // count, address (2), type, checksum

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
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
    // Unknown is measured as Bytes, so a count that fits neither width is reported as a bad byte
    // count.
    return width == HexCount::Words ? 2 * qsizetype(count) : qsizetype(count);
}

// The whole record's characters, ":" included.
qsizetype recordChars(unsigned count, HexCount width)
{
    // For a count of 16 this gives 1 + 2 * (5 + 16) = 43 characters in bytes, or 75 in words.
    return 1 + 2 * (kRecordOverheadBytes + dataBytesFor(count, width));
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

QString hexRecordFault(const char* data, qsizetype size, HexCount* count)
{
    if (startsWithByteOrderMark(data, size))
        return QStringLiteral("byte order mark");
    if (!startsHexRecord(data, size)) {
        // An empty line passes this test too, which keeps data[0] below from being read when size
        // is 0.
        if (onlySpacesOrTabs(data, 0, size))
            return QStringLiteral("only spaces or tabs");
        if (hexDigit(data[0]) >= 0)
            return QStringLiteral("no ':' at the start");
        return QStringLiteral("not a HEX record");
    }
    qsizetype digitsEnd = 1;
    while (digitsEnd < size && hexDigit(data[digitsEnd]) >= 0)
        ++digitsEnd;
    // For ":00000001FF" and a space, digitsEnd is 11, just what a count of 0 needs, so the fault
    // is the trailing space and not a wrong digit.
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
    // A copy, so a record that fails below leaves the caller's width as it was.
    HexCount width = *count;
    // A count of 0 fits both widths; any other count tells them apart.
    if (width == HexCount::Unknown && n > 0) {
        if (dataBytes == dataBytesFor(n, HexCount::Bytes))
            width = HexCount::Bytes;
        else if (dataBytes == dataBytesFor(n, HexCount::Words))
            width = HexCount::Words;
    }
    if (dataBytes != dataBytesFor(n, width))
        return width == HexCount::Words ? QStringLiteral("bad HEX word count") : QStringLiteral("bad HEX byte count");
    unsigned sum = 0;
    for (qsizetype i = 0; i < bytes; ++i)
        sum += recordByte(data, i);
    // The checksum byte brings the sum to a multiple of 256: in ":0100000041BE", 01 + 41 + BE is
    // 0x100.
    if ((sum & 0xFF) != 0)
        return QStringLiteral("bad HEX checksum");
    *count = width;
    return QString();
}

} // namespace tovrel
