#include "update/RowCollector.h"

#include <algorithm>
#include <cstring>

namespace tovrel {

namespace {

// Each row costs 8 bytes of offsets beside the file's own bytes: at most a row per 4 bytes of file
// keeps the offsets within twice the file's size (a small file may have short rows all the same).
constexpr std::int64_t kRowsAlwaysAllowed = 1 << 16;
constexpr qsizetype kHexRecordOverheadBytes = 5;   // count, address (2), type, checksum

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

} // namespace

RowCollector::RowCollector(qint64 fileBytes, KeepRow keep)
    : m_keep(std::move(keep)), m_mostRows(mostRows(fileBytes))
{
}

std::int64_t RowCollector::mostRows(qint64 fileBytes)
{
    return std::max<std::int64_t>(fileBytes / 4, kRowsAlwaysAllowed);
}

bool RowCollector::looksLikeHexRecord(const char* data, qsizetype size)
{
    if (size < 2 || data[0] != ':')
        return false;
    for (qsizetype i = 1; i < size; ++i) {
        if (hexDigit(data[i]) < 0)
            return false;
    }
    return true;
}

QString RowCollector::hexRecordFault(const char* data, qsizetype size)
{
    const qsizetype digits = size - 1;
    if (digits % 2 != 0)
        return QStringLiteral("odd HEX digit count");
    const qsizetype bytes = digits / 2;
    if (bytes < kHexRecordOverheadBytes)
        return QStringLiteral("HEX record too short");
    unsigned sum = 0;
    unsigned count = 0;
    for (qsizetype i = 0; i < bytes; ++i) {
        const unsigned byte = static_cast<unsigned>(hexDigit(data[1 + 2 * i]) * 16 + hexDigit(data[2 + 2 * i]));
        if (i == 0)
            count = byte;
        sum += byte;
    }
    if (static_cast<qsizetype>(count) != bytes - kHexRecordOverheadBytes)
        return QStringLiteral("bad HEX byte count");
    if ((sum & 0xFF) != 0)
        return QStringLiteral("bad HEX checksum");
    return QString();
}

void RowCollector::operator()(const char* data, qsizetype size, LineEnd)
{
    if (refused())
        return;
    ++m_rows;
    // An empty row may come as no bytes at all: never search those.
    if (size > 0 && std::memchr(data, '\0', static_cast<size_t>(size))) {
        refuse(QStringLiteral("binary (NUL bytes)"));
        return;
    }
    if (m_rows > m_mostRows) {
        refuse(QStringLiteral("too many short lines"));
        return;
    }
    m_keep(data, size);
    if (size > 0 && std::memchr(data, ';', static_cast<size_t>(size)))
        return;
    ++m_countable;
    if (size == 0 || !m_allRecords)
        return;
    if (!looksLikeHexRecord(data, size)) {
        m_allRecords = false;
        return;
    }
    m_sawRecord = true;
    if (m_firstBadRecord.isEmpty()) {
        const QString fault = hexRecordFault(data, size);
        if (!fault.isEmpty())
            m_firstBadRecord = QStringLiteral("line %1: %2").arg(m_rows).arg(fault);
    }
}

QString RowCollector::refusal() const
{
    if (!m_refusal.isEmpty())
        return m_refusal;
    // Only a file of HEX records is held to their rules; other text formats go as they are.
    if (m_allRecords && m_sawRecord)
        return m_firstBadRecord;
    return QString();
}

void RowCollector::refuse(const QString& reason)
{
    m_refusal = reason;
}

} // namespace tovrel
