#pragma once

#include <QByteArray>

#include <cstring>

namespace tovrel {

// How a line of the update file ended.
enum class LineEnd { None, LF, CR, CRLF };

// Splits bytes into lines that end at LF, CR LF or a lone CR, also when a line end is cut
// between two chunks. Rows never hold CR or LF, and a line end at the very end of the input
// makes no extra empty row. Lines inside a chunk are handed over without a copy.
class LineSplitter {
public:
    // onLine(const char* data, qsizetype size, LineEnd end)
    template <typename OnLine>
    void feed(const char* data, qsizetype size, OnLine&& onLine);
    template <typename OnLine>
    void finish(OnLine&& onLine);

private:
    template <typename OnLine>
    void emitLine(const char* data, qsizetype size, LineEnd end, OnLine& onLine);

    QByteArray m_partial;
    bool m_pendingCr = false;
};

template <typename OnLine>
void LineSplitter::emitLine(const char* data, qsizetype size, LineEnd end, OnLine& onLine)
{
    if (m_partial.isEmpty()) {
        // An empty row has no bytes of its own, but a callback may still hand its pointer on.
        onLine(data ? data : "", size, end);
        return;
    }
    m_partial.append(data, size);
    onLine(m_partial.constData(), m_partial.size(), end);
    m_partial.clear();
}

template <typename OnLine>
void LineSplitter::feed(const char* data, qsizetype size, OnLine&& onLine)
{
    if (size <= 0)
        return;
    qsizetype pos = 0;
    // Where the next LF is, found once for all the lone-CR lines before it; then each line's end
    // is the first CR before it, or it: two vectorised searches a line instead of a byte loop.
    qsizetype nextLf = -1;
    if (m_pendingCr) {
        // The line before was complete; only now do we know whether its CR had an LF.
        m_pendingCr = false;
        const bool lf = data[0] == '\n';
        emitLine(nullptr, 0, lf ? LineEnd::CRLF : LineEnd::CR, onLine);
        pos = lf ? 1 : 0;
    }
    while (pos < size) {
        if (nextLf < pos) {
            const void* lf = std::memchr(data + pos, '\n', static_cast<size_t>(size - pos));
            nextLf = lf ? static_cast<const char*>(lf) - data : size;
        }
        const void* cr = std::memchr(data + pos, '\r', static_cast<size_t>(nextLf - pos));
        const qsizetype end = cr ? static_cast<const char*>(cr) - data : nextLf;
        if (end == size) {
            m_partial.append(data + pos, size - pos);
            return;
        }
        if (data[end] == '\n') {
            emitLine(data + pos, end - pos, LineEnd::LF, onLine);
            pos = end + 1;
        } else if (end + 1 == size) {
            m_partial.append(data + pos, end - pos);
            m_pendingCr = true;
            return;
        } else if (data[end + 1] == '\n') {
            emitLine(data + pos, end - pos, LineEnd::CRLF, onLine);
            pos = end + 2;
        } else {
            emitLine(data + pos, end - pos, LineEnd::CR, onLine);
            pos = end + 1;
        }
    }
}

template <typename OnLine>
void LineSplitter::finish(OnLine&& onLine)
{
    if (m_pendingCr) {
        m_pendingCr = false;
        emitLine(nullptr, 0, LineEnd::CR, onLine);
    } else if (!m_partial.isEmpty()) {
        emitLine(nullptr, 0, LineEnd::None, onLine);
    }
}

} // namespace tovrel
