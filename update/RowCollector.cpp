#include "update/RowCollector.h"

#include <algorithm>
#include <cstring>

namespace tovrel {

namespace {

// Each row costs 8 bytes of offsets beside the file's own bytes: at most a row per 4 bytes of file
// keeps the offsets within twice the file's size (a small file may have short rows all the same).
constexpr std::int64_t kRowsAlwaysAllowed = 1 << 16;
// DOS ends a text file with it (CP/M pads the last block with more of them).
constexpr char kCtrlZ = '\x1A';

bool holdsEndMark(const char* data, qsizetype size)
{
    // An empty row may come as no bytes at all: never search those.
    return size > 0 && std::memchr(data, ';', static_cast<size_t>(size));
}

} // namespace

RowCollector::RowCollector(qint64 fileBytes, KeepRow keep)
    : m_keep(std::move(keep)), m_mostRows(mostRows(fileBytes))
{
}

std::int64_t RowCollector::mostRows(qint64 fileBytes)
{
    return std::max<std::int64_t>(fileBytes / 4, kRowsAlwaysAllowed);
}

void RowCollector::operator()(const char* data, qsizetype size, LineEnd)
{
    if (refused())
        return;
    ++m_rows;
    if (size > 0 && std::memchr(data, '\0', static_cast<size_t>(size))) {
        refuse(QStringLiteral("binary (NUL bytes)"));
        return;
    }
    if (m_rows > m_mostRows) {
        refuse(QStringLiteral("too many short lines"));
        return;
    }
    if (m_format == Format::Undecided && !decideFormat(data, size))
        return;
    if (m_format == Format::Text || m_pastEndMark)
        keepAsItStands(data, size);
    else
        takeHexRow(data, size);
}

void RowCollector::finish()
{
    if (refused() || m_format != Format::Undecided)
        return;
    m_format = Format::Text;
    keepHeldRows();
}

// Holds the row back while the file has shown nothing but empty lines; otherwise settles the
// format on it. True when the row is still to be taken.
bool RowCollector::decideFormat(const char* data, qsizetype size)
{
    const bool byteOrderMark = m_rows == 1 && startsWithByteOrderMark(data, size);
    const qsizetype skip = byteOrderMark ? kByteOrderMarkBytes : 0;
    if (size == skip) {
        if (byteOrderMark)
            m_heldByteOrderMark = true;
        else
            ++m_heldEmptyRows;
        return false;
    }
    if (startsHexRecord(data + skip, size - skip)) {
        m_format = Format::Hex;
        // A device takes no byte order mark: the file is refused, never taken for plain text.
        if (byteOrderMark || m_heldByteOrderMark) {
            refuse(QStringLiteral("line 1: byte order mark"));
            return false;
        }
        // Blank lines before the first record are not sent.
        m_heldEmptyRows = 0;
        return true;
    }
    m_format = Format::Text;
    keepHeldRows();
    return true;
}

void RowCollector::keepHeldRows()
{
    if (m_heldByteOrderMark)
        keepAsItStands(kByteOrderMark, kByteOrderMarkBytes);
    for (; m_heldEmptyRows > 0; --m_heldEmptyRows)
        keepAsItStands("", 0);
    m_heldByteOrderMark = false;
}

void RowCollector::takeHexRow(const char* data, qsizetype size)
{
    // A blank line carries nothing, and a device refuses a lone CR.
    if (size == 0)
        return;
    if (m_ctrlZLine > 0) {
        refuse(QStringLiteral("line %1: Ctrl-Z before the end").arg(m_ctrlZLine));
        return;
    }
    if (holdsEndMark(data, size)) {
        m_pastEndMark = true;
        keepAsItStands(data, size);
        return;
    }
    // Only the file's last bytes may be Ctrl-Z, on a line of their own or after the last record.
    qsizetype recordSize = size;
    while (recordSize > 0 && data[recordSize - 1] == kCtrlZ)
        --recordSize;
    if (recordSize < size) {
        m_ctrlZLine = m_rows;
        if (recordSize == 0)
            return;
    }
    const QString fault = hexRecordFault(data, recordSize, &m_hexCount);
    if (!fault.isEmpty()) {
        refuse(QStringLiteral("line %1: %2").arg(m_rows).arg(fault));
        return;
    }
    m_keep(data, recordSize);
    ++m_countable;
}

void RowCollector::keepAsItStands(const char* data, qsizetype size)
{
    m_keep(data, size);
    if (!holdsEndMark(data, size))
        ++m_countable;
}

void RowCollector::refuse(const QString& reason)
{
    m_refusal = reason;
}

} // namespace tovrel
