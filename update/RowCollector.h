#pragma once

#include "update/HexRecord.h"
#include "update/LineReader.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <utility>

namespace tovrel {

// The most an update file may hold. A large microcontroller's whole flash as Intel HEX is a
// few tens of MiB; anything bigger is no update file, and its rows must fit memory.
constexpr qint64 kMostUpdateFileBytes = 64LL << 20;

// Decides, row by row as the line reader hands them over, which of the update file's rows are
// kept to be sent, which count, and the first reason the file cannot be an update file. Any file
// is refused for a NUL byte or for rows too many for the memory it may cost. A file whose first
// non-empty line is an Intel HEX record (":" first) is a HEX file up to its end mark, the first
// line holding ";": its blank lines and a final Ctrl-Z are not kept, every other line must be a
// valid record, kept as it stands, and anything else refuses the file, naming the line. Other
// text files, and a HEX file's lines from its end mark on, are kept line for line as they stand.
// RowCollector below hands the rows on; this half only judges.
class RowJudge {
public:
    explicit RowJudge(qint64 fileBytes);

    // The most rows a file of this size may have: each row costs its bytes and its place.
    static std::int64_t mostRows(qint64 fileBytes);

    std::int32_t countable() const { return m_countable; }
    // The lines read, kept or not.
    std::int64_t rows() const { return m_rows; }
    // The rows kept.
    std::int64_t kept() const { return m_kept; }
    // The kept rows before the first that holds the end mark: what an update sends.
    std::int64_t linesToSend() const { return m_endMarkRow < 0 ? m_kept : m_endMarkRow; }
    // Empty while the file is acceptable; the reason otherwise. Once set, rows are no longer kept.
    QString refusal() const { return m_refusal; }
    bool refused() const { return !m_refusal.isEmpty(); }

protected:
    // What becomes of one line: the rows held back so far are kept first when `releaseHeld`,
    // then, when `keep`, `size` bytes of the file from `begin` (the line, or less of it).
    struct Verdict {
        bool releaseHeld = false;
        bool keep = false;
        qint64 begin = 0;
        qsizetype size = 0;
        bool endMark = false;
    };
    Verdict judge(const char* data, qsizetype size, qint64 begin);
    // After the last row: true when the rows held back are kept (a file without a non-empty line).
    bool judgeEnd();

    // The rows held back while the file showed nothing but empty lines: a first row of only a
    // byte order mark, and then empty rows, which have no bytes and so no place worth keeping.
    bool heldByteOrderMark() const { return m_heldByteOrderMark; }
    std::int64_t heldEmptyRows() const { return m_heldEmptyRows; }
    qint64 heldEmptyBegin() const { return m_heldEmptyBegin; }
    void heldReleased();

private:
    enum class Format { Undecided, Text, Hex };

    bool decideFormat(const char* data, qsizetype size, qint64 begin, Verdict& verdict);
    void takeHexRow(const char* data, qsizetype size, qint64 begin, Verdict& verdict);
    void keepAsItStands(const char* data, qsizetype size, qint64 begin, Verdict& verdict);
    void counted(bool endMark);
    void refuse(const QString& reason);

    std::int64_t m_mostRows;
    std::int64_t m_rows = 0;
    std::int64_t m_kept = 0;
    std::int64_t m_endMarkRow = -1;
    std::int32_t m_countable = 0;
    Format m_format = Format::Undecided;
    bool m_heldByteOrderMark = false;
    std::int64_t m_heldEmptyRows = 0;
    qint64 m_heldEmptyBegin = 0;
    bool m_pastEndMark = false;
    HexCount m_hexCount = HexCount::Unknown;
    // The line whose Ctrl-Z ended a HEX file; 0 before one.
    std::int64_t m_ctrlZLine = 0;
    QString m_refusal;
};

// Takes the rows as the line reader hands them over, judges them, and hands each kept row to
// keep(qint64 begin, qsizetype size, bool endMark): where its bytes stand in the file, how many
// they are, and whether they hold the end mark ";".
// A held byte order mark row is the file's first 3 bytes; a row less its final Ctrl-Z begins
// where its line does. The keeper is called directly, never through a type-erased function:
// it runs for every row of a file of half a million.
template <typename Keep>
class RowCollector : public RowJudge {
public:
    RowCollector(qint64 fileBytes, Keep keep) : RowJudge(fileBytes), m_keep(std::move(keep)) {}

    void operator()(const char* data, qsizetype size, LineEnd, qint64 begin)
    {
        const Verdict verdict = judge(data, size, begin);
        if (verdict.releaseHeld)
            releaseHeld();
        if (verdict.keep)
            m_keep(verdict.begin, verdict.size, verdict.endMark);
    }
    // After the last row: a file without a non-empty line keeps the rows held back so far.
    void finish()
    {
        if (judgeEnd())
            releaseHeld();
    }

private:
    void releaseHeld()
    {
        if (heldByteOrderMark())
            m_keep(qint64(0), kByteOrderMarkBytes, false);
        for (std::int64_t n = heldEmptyRows(); n > 0; --n)
            m_keep(heldEmptyBegin(), qsizetype(0), false);
        heldReleased();
    }

    Keep m_keep;
};

} // namespace tovrel
