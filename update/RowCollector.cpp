#include "update/RowCollector.h"

#include <algorithm>
#include <cstring>

namespace tovrel {

namespace {

// Each row costs 8 bytes of place beside the file's own bytes: at most a row per 4 bytes of file
// keeps that within twice the file's size (a small file may have short rows all the same).
constexpr std::int64_t kRowsAlwaysAllowed = 1 << 16;
// DOS ends a text file with it (CP/M pads the last block with more of them).
constexpr char kCtrlZ = '\x1A';

bool holdsEndMark(const char* data, qsizetype size)
{
    // An empty row may come as no bytes at all: never search those.
    return size > 0 && std::memchr(data, ';', static_cast<size_t>(size));
}

} // namespace

RowJudge::RowJudge(qint64 fileBytes) : m_mostRows(mostRows(fileBytes)) {}

std::int64_t RowJudge::mostRows(qint64 fileBytes)
{
    return std::max<std::int64_t>(fileBytes / 4, kRowsAlwaysAllowed);
}

RowJudge::Verdict RowJudge::judge(const char* data, qsizetype size, qint64 begin)
{
    Verdict verdict;
    if (refused())
        return verdict;
    ++m_rows;
    // The common row of a HEX file: a valid record holds no NUL, ";" or Ctrl-Z, so one pass over
    // its digits judges it. Anything else takes the whole way below.
    if (m_format == Format::Hex && !m_pastEndMark && m_ctrlZLine == 0 && m_rows <= m_mostRows &&
        isValidHexRecord(data, size, &m_hexCount)) {
        verdict.keep = true;
        verdict.begin = begin;
        verdict.size = size;
        counted(false);
        return verdict;
    }
    if (size > 0 && std::memchr(data, '\0', static_cast<size_t>(size))) {
        refuse(QStringLiteral("binary (NUL bytes)"));
        return verdict;
    }
    if (m_rows > m_mostRows) {
        refuse(QStringLiteral("too many short lines"));
        return verdict;
    }
    if (m_format == Format::Undecided && !decideFormat(data, size, begin, verdict))
        return verdict;
    if (m_format == Format::Text || m_pastEndMark)
        keepAsItStands(data, size, begin, verdict);
    else
        takeHexRow(data, size, begin, verdict);
    return verdict;
}

bool RowJudge::judgeEnd()
{
    if (refused() || m_format != Format::Undecided)
        return false;
    m_format = Format::Text;
    Verdict released;
    released.releaseHeld = true;
    keepAsItStands(nullptr, 0, 0, released);
    return true;
}

void RowJudge::heldReleased()
{
    m_heldByteOrderMark = false;
    m_heldEmptyRows = 0;
}

// Holds the row back while the file has shown nothing but empty lines; otherwise settles the
// format on it. True when the row is still to be taken.
bool RowJudge::decideFormat(const char* data, qsizetype size, qint64 begin, Verdict& verdict)
{
    const bool byteOrderMark = m_rows == 1 && startsWithByteOrderMark(data, size);
    const qsizetype skip = byteOrderMark ? kByteOrderMarkBytes : 0;
    if (size == skip) {
        if (byteOrderMark)
            m_heldByteOrderMark = true;
        else if (m_heldEmptyRows++ == 0)
            m_heldEmptyBegin = begin;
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
    verdict.releaseHeld = true;
    return true;
}

void RowJudge::takeHexRow(const char* data, qsizetype size, qint64 begin, Verdict& verdict)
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
        keepAsItStands(data, size, begin, verdict);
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
    verdict.keep = true;
    verdict.begin = begin;
    verdict.size = recordSize;
    counted(false);
}

// Keeps the row whole; the rows held back, when the verdict releases them, are kept before it.
void RowJudge::keepAsItStands(const char* data, qsizetype size, qint64 begin, Verdict& verdict)
{
    if (verdict.releaseHeld) {
        for (std::int64_t n = (m_heldByteOrderMark ? 1 : 0) + m_heldEmptyRows; n > 0; --n)
            counted(false);
    }
    if (!data)
        return;
    verdict.keep = true;
    verdict.begin = begin;
    verdict.size = size;
    verdict.endMark = holdsEndMark(data, size);
    counted(verdict.endMark);
}

void RowJudge::counted(bool endMark)
{
    if (endMark) {
        if (m_endMarkRow < 0)
            m_endMarkRow = m_kept;
    } else {
        ++m_countable;
    }
    ++m_kept;
}

void RowJudge::refuse(const QString& reason)
{
    m_refusal = reason;
}

} // namespace tovrel
