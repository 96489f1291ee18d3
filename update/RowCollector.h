#pragma once

#include "update/LineReader.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace tovrel {

// The most an update file may hold. A large microcontroller's whole flash as Intel HEX is a
// few tens of MiB; anything bigger is no update file, and its rows must fit memory.
constexpr qint64 kMostUpdateFileBytes = 64LL << 20;

// Takes the update file's rows as the line reader hands them over: passes each on to be kept,
// counts the countable ones (no ";"), and notes the first reason the file cannot be an update
// file: a NUL byte, rows too many for the memory the file may cost, or, when every countable
// line is an Intel HEX record, a record whose byte count or checksum is wrong.
class RowCollector {
public:
    using KeepRow = std::function<void(const char* data, qsizetype size)>;

    RowCollector(qint64 fileBytes, KeepRow keep);

    // The most rows a file of this size may have: each row costs its bytes and its place.
    static std::int64_t mostRows(qint64 fileBytes);

    void operator()(const char* data, qsizetype size, LineEnd end);

    std::int32_t countable() const { return m_countable; }
    std::int64_t rows() const { return m_rows; }
    // Empty while the file is acceptable; the reason otherwise. Once set, rows are no longer kept.
    QString refusal() const;
    bool refused() const { return !m_refusal.isEmpty(); }

    // Why a line that looks like an Intel HEX record (":" then hex digits) is not a valid one;
    // empty when it is valid.
    static QString hexRecordFault(const char* data, qsizetype size);
    static bool looksLikeHexRecord(const char* data, qsizetype size);

private:
    void refuse(const QString& reason);

    KeepRow m_keep;
    std::int64_t m_mostRows;
    std::int64_t m_rows = 0;
    std::int32_t m_countable = 0;
    // Every countable, non-empty line so far looks like an Intel HEX record.
    bool m_allRecords = true;
    bool m_sawRecord = false;
    QString m_firstBadRecord;
    QString m_refusal;
};

} // namespace tovrel
