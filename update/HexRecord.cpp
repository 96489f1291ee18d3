#include "update/HexRecord.h"

#include <QtEndian>

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

namespace {

// The longest record there is: 255 words of data.
constexpr qsizetype kMostRecordChars = 1 + 2 * (kRecordOverheadBytes + 2 * 255);

constexpr std::uint64_t lanes(unsigned char byte)
{
    return 0x0101010101010101ULL * byte;
}

// Eight digits at a time: whether all are hex digits (each byte 0-9, A-F or a-f), and their
// values summed into `high` (the digits at even places: a byte's high half) and `low`, 16 bits a
// lane. Every byte stays below 0x80 in the sums below, so none carries into its neighbour; a
// byte with its top bit set refuses the whole eight first.
bool addEightDigits(const unsigned char* at, std::uint64_t& high, std::uint64_t& low)
{
    const std::uint64_t x = qFromLittleEndian<quint64>(at);
    const std::uint64_t top = lanes(0x80);
    if (x & top)
        return false;
    const std::uint64_t digit = x ^ lanes('0');                           // 0-9 for '0'-'9'
    const std::uint64_t isDigit = ~(digit + lanes(0x80 - 10)) & top;
    const std::uint64_t letter = (x | lanes(0x20)) ^ lanes(0x60);         // 1-6 for a-f, A-F
    const std::uint64_t isLetter = (letter + lanes(0x80 - 1)) & ~(letter + lanes(0x80 - 7)) & top;
    if ((isDigit | isLetter) != top)
        return false;
    // A digit's value is its low half; a letter's is that and 9 (bit 6 marks a letter).
    const std::uint64_t value = (x & lanes(0x0F)) + ((x >> 6) & lanes(0x01)) * 9;
    high += value & 0x00FF00FF00FF00FFULL;
    low += (value >> 8) & 0x00FF00FF00FF00FFULL;
    return true;
}

#ifdef __SSE2__
// Sixteen digits at a time where the processor has SSE2 (every x86-64), as addEightDigits: the
// even places' values summed into `high`, the odd ones' into `low`, in two 64-bit halves each.
bool addSixteenDigits(const unsigned char* at, __m128i& high, __m128i& low)
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // The compares are signed: a byte with its top bit set is below '0' and below 'a'.
    const __m128i isDigit =
        _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(x, _mm_set1_epi8('9' + 1)));
    const __m128i lower = _mm_or_si128(x, _mm_set1_epi8(0x20));
    const __m128i isLetter =
        _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
    if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF)
        return false;
    const __m128i value =
        _mm_add_epi8(_mm_and_si128(x, _mm_set1_epi8(0x0F)), _mm_and_si128(isLetter, _mm_set1_epi8(9)));
    // The even places are each 16-bit lane's low byte.
    high = _mm_add_epi64(high, _mm_sad_epu8(_mm_and_si128(value, _mm_set1_epi16(0x00FF)), _mm_setzero_si128()));
    low = _mm_add_epi64(low, _mm_sad_epu8(_mm_srli_epi16(value, 8), _mm_setzero_si128()));
    return true;
}

unsigned halvesSummed(__m128i sums)
{
    alignas(16) std::uint64_t halves[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(halves), sums);
    return static_cast<unsigned>(halves[0] + halves[1]);
}
#endif

} // namespace

bool isValidHexRecord(const char* data, qsizetype size, HexCount* count)
{
    if (size < 1 + 2 * kRecordOverheadBytes || size > kMostRecordChars || data[0] != ':' || (size - 1) % 2 != 0)
        return false;
    const auto* digits = reinterpret_cast<const unsigned char*>(data + 1);
    const qsizetype length = size - 1;
    qsizetype i = 0;
    unsigned high = 0, low = 0;
#ifdef __SSE2__
    __m128i highSums = _mm_setzero_si128(), lowSums = _mm_setzero_si128();
    for (; i + 16 <= length; i += 16) {
        if (!addSixteenDigits(digits + i, highSums, lowSums))
            return false;
    }
    high += halvesSummed(highSums);
    low += halvesSummed(lowSums);
#endif
    std::uint64_t highLanes = 0, lowLanes = 0;
    for (; i + 8 <= length; i += 8) {
        if (!addEightDigits(digits + i, highLanes, lowLanes))
            return false;
    }
    // Four 16-bit lanes each, folded into the top lane.
    high += static_cast<unsigned>((highLanes * 0x0001000100010001ULL) >> 48);
    low += static_cast<unsigned>((lowLanes * 0x0001000100010001ULL) >> 48);
    int bad = 0;
    for (; i < length; i += 2) {
        const int h = kDigits.value[digits[i]];
        const int l = kDigits.value[digits[i + 1]];
        bad |= h | l;
        high += static_cast<unsigned>(h);
        low += static_cast<unsigned>(l);
    }
    if (bad < 0 || ((high * 16 + low) & 0xFF) != 0)
        return false;
    const unsigned n = static_cast<unsigned>(kDigits.value[digits[0]] * 16 + kDigits.value[digits[1]]);
    const qsizetype dataBytes = length / 2 - kRecordOverheadBytes;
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
