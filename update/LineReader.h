#pragma once

#include <QByteArray>
#include <QtAlgorithms>
#include <QtEndian>

#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tovrel {

// How a line of the update file ended.
enum class LineEnd { None, LF, CR, CRLF };

// Splits bytes into lines that end at LF, CR LF or a lone CR, also when a line end is cut
// between two chunks. Rows never hold CR or LF, and a line end at the very end of the input
// makes no extra empty row. Lines inside a chunk are handed over without a copy, each with where
// it begins in the whole stream, so a keeper of rows needs no pointer into any chunk.
class LineSplitter {
public:
    // onLine(const char* data, qsizetype size, LineEnd end, qint64 begin): `begin` counts the
    // bytes fed before the line's first byte.
    template <typename OnLine>
    void feed(const char* data, qsizetype size, OnLine&& onLine);
    template <typename OnLine>
    void finish(OnLine&& onLine);

    // All the bytes fed so far.
    qint64 fed() const { return m_fed; }

private:
    template <typename OnLine>
    void emitLine(const char* data, qsizetype size, LineEnd end, qint64 begin, OnLine& onLine);
    void carry(const char* data, qsizetype size, qint64 begin);

    // A line cut at a chunk's end waits here, with where it began, for the rest of it.
    QByteArray m_partial;
    bool m_carrying = false;
    qint64 m_carriedBegin = 0;
    bool m_pendingCr = false;
    qint64 m_fed = 0;
};

// Where the first CR or LF at or after `from` is, or `size`: sixteen bytes a step where the
// processor has SSE2 (every x86-64), then eight, one search for both ends (a line of a HEX file
// is about 45 bytes: a library search a line for each would cost more in its calls than in its
// looking).
inline qsizetype findLineEnd(const char* data, qsizetype from, qsizetype size)
{
#ifdef __SSE2__
    const __m128i crs = _mm_set1_epi8('\r'), lfs = _mm_set1_epi8('\n');
    for (; from + 16 <= size; from += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
        const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, crs), _mm_cmpeq_epi8(x, lfs)));
        if (found)
            return from + static_cast<qsizetype>(qCountTrailingZeroBits(static_cast<quint32>(found)));
    }
#endif
    constexpr std::uint64_t ones = 0x0101010101010101ULL, tops = 0x8080808080808080ULL;
    for (; from + 8 <= size; from += 8) {
        const std::uint64_t x = qFromLittleEndian<quint64>(data + from);
        const std::uint64_t cr = x ^ (ones * '\r'), lf = x ^ (ones * '\n');
        // The lowest byte flagged is the first zero byte of either: the first CR or LF.
        const std::uint64_t found = (((cr - ones) & ~cr) | ((lf - ones) & ~lf)) & tops;
        if (found)
            return from + static_cast<qsizetype>(qCountTrailingZeroBits(found) / 8);
    }
    for (; from < size; ++from) {
        if (data[from] == '\r' || data[from] == '\n')
            return from;
    }
    return size;
}

inline void LineSplitter::carry(const char* data, qsizetype size, qint64 begin)
{
    if (!m_carrying) {
        m_carrying = true;
        m_carriedBegin = begin;
    }
    m_partial.append(data, size);
}

template <typename OnLine>
void LineSplitter::emitLine(const char* data, qsizetype size, LineEnd end, qint64 begin, OnLine& onLine)
{
    if (m_carrying) {
        begin = m_carriedBegin;
        m_carrying = false;
    }
    if (m_partial.isEmpty()) {
        // An empty row has no bytes of its own, but a callback may still hand its pointer on.
        onLine(data ? data : "", size, end, begin);
        return;
    }
    m_partial.append(data, size);
    onLine(m_partial.constData(), m_partial.size(), end, begin);
    m_partial.clear();
}

template <typename OnLine>
void LineSplitter::feed(const char* data, qsizetype size, OnLine&& onLine)
{
    if (size <= 0)
        return;
    const qint64 base = m_fed;
    m_fed += size;
    qsizetype pos = 0;
    if (m_pendingCr) {
        // The line before was complete; only now do we know whether its CR had an LF.
        m_pendingCr = false;
        const bool lf = data[0] == '\n';
        emitLine(nullptr, 0, lf ? LineEnd::CRLF : LineEnd::CR, base, onLine);
        pos = lf ? 1 : 0;
    }
    while (pos < size) {
        const qsizetype end = findLineEnd(data, pos, size);
        if (end == size) {
            carry(data + pos, size - pos, base + pos);
            return;
        }
        if (data[end] == '\n') {
            emitLine(data + pos, end - pos, LineEnd::LF, base + pos, onLine);
            pos = end + 1;
        } else if (end + 1 == size) {
            carry(data + pos, end - pos, base + pos);
            m_pendingCr = true;
            return;
        } else if (data[end + 1] == '\n') {
            emitLine(data + pos, end - pos, LineEnd::CRLF, base + pos, onLine);
            pos = end + 2;
        } else {
            emitLine(data + pos, end - pos, LineEnd::CR, base + pos, onLine);
            pos = end + 1;
        }
    }
}

template <typename OnLine>
void LineSplitter::finish(OnLine&& onLine)
{
    if (m_pendingCr) {
        m_pendingCr = false;
        emitLine(nullptr, 0, LineEnd::CR, m_fed, onLine);
    } else if (m_carrying) {
        emitLine(nullptr, 0, LineEnd::None, m_fed, onLine);
    }
}

} // namespace tovrel
