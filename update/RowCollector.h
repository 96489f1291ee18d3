#pragma once

#include "update/HexRecord.h"
#include "update/LineReader.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace tovrel {

// The most an update file may hold. A large microcontroller's whole flash as Intel HEX is a
// few tens of MiB; anything bigger is no update file, and its rows must fit memory.
constexpr qint64 kMostUpdateFileBytes = 64LL << 20;

// Takes the update file's rows as the line reader hands them over and decides, row by row,
// which are kept to be sent, which count, and the first reason the file cannot be an update
// file. Any file is refused for a NUL byte or for rows too many for the memory it may cost.
// A file whose first non-empty line is an Intel HEX record (":" first) is a HEX file up to its
// end mark, the first line holding ";": its blank lines and a final Ctrl-Z are not kept, every
// other line must be a valid record, kept as it stands, and anything else refuses the file,
// naming the line. Other text files, and a HEX file's lines from its end mark on, are kept
// line for line as they stand.
class RowCollector {
public:
    using KeepRow = std::function<void(const char* data, qsizetype size)>;

    RowCollector(qint64 fileBytes, KeepRow keep);

    // The most rows a file of this size may have: each row costs its bytes and its place.
    static std::int64_t mostRows(qint64 fileBytes);

    void operator()(const char* data, qsizetype size, LineEnd end);
    // After the last row: a file without a non-empty line keeps the rows held back so far.
    void finish();

    std::int32_t countable() const { return m_countable; }
    std::int64_t rows() const { return m_rows; }
    // Empty while the file is acceptable; the reason otherwise. Once set, rows are no longer kept.
    QString refusal() const { return m_refusal; }
    bool refused() const { return !m_refusal.isEmpty(); }

private:
    enum class Format { Undecided, Text, Hex };

    bool decideFormat(const char* data, qsizetype size);
    void keepHeldRows();
    void takeHexRow(const char* data, qsizetype size);
    void keepAsItStands(const char* data, qsizetype size);
    void refuse(const QString& reason);

    KeepRow m_keep;
    std::int64_t m_mostRows;
    std::int64_t m_rows = 0;
    std::int32_t m_countable = 0;
    Format m_format = Format::Undecided;
    // Rows before the first non-empty line wait until the format is known: a HEX file sends
    // none of them. The first may hold only a byte order mark.
    bool m_heldByteOrderMark = false;
    std::int64_t m_heldEmptyRows = 0;
    bool m_pastEndMark = false;
    HexCount m_hexCount = HexCount::Unknown;
    // The line whose Ctrl-Z ended a HEX file; 0 before one.
    std::int64_t m_ctrlZLine = 0;
    QString m_refusal;
};

} // namespace tovrel
