#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <vector>

namespace tovrel {

// The update file: its bytes as they were read and judged, and the rows that go to the device,
// each exactly as it stands in the file (its line end not part of it). Rows are views into the
// bytes, so a file costs little more than its own size.
class UpdateFile {
public:
    // Reads and judges the file at `path`, replacing what was held. A refused file leaves nothing
    // held and `error` saying why ("larger than 64 MiB", "line 7: bad HEX checksum", ...).
    bool load(const QString& path, QString* error);
    // The same for a path as the system spells it (bytes on Unix): a name that is not UTF-8 too.
    bool loadNative(const QByteArray& path, QString* error);

    // What a load would hold, told without holding it.
    struct Judgement {
        int rows = 0;               // rowCount()
        int linesToSend = 0;        // linesToSend()
        std::int32_t countable = 0; // countable()
    };
    // Where a judged file is read into, piece by piece, and who else sees each piece.
    class Pieces {
    public:
        virtual ~Pieces() = default;
        // Room for the next piece, and how many bytes it takes.
        virtual char* room(qsizetype* capacity) = 0;
        // The room last given holds the file's next `size` bytes, more than 0; they stay as they
        // are until room() is asked again.
        virtual void took(qsizetype size) = 0;
    };
    // Judges the file at `path` as loadNative() does, reading it piece by piece into what
    // `pieces` gives, in order (a digest of them may be taken meanwhile), and keeping neither
    // bytes nor rows: a file of any size costs a few pieces of it. False, with `error` saying
    // why, when a load would refuse it.
    static bool judgeNative(const QByteArray& path, Pieces& pieces, Judgement* judged, QString* error);
    void clear();

    int rowCount() const { return static_cast<int>(m_rows.size()); }
    // The row's bytes; empty for a row outside the file.
    QByteArray row(int index) const;
    // The same bytes where they stand in bytes(), without a copy; valid while the file is held.
    QByteArrayView rowView(int index) const;
    // The row holds the end mark ";" (known from loading: nothing is searched).
    bool holdsEndMark(int index) const
    {
        return index >= 0 && index < rowCount() && m_rows[static_cast<size_t>(index)].endMark;
    }
    // Lines without the end mark ";" in the whole file: what the progress counts.
    const std::int32_t& countable() const { return m_countable; }
    // The lines an update sends: those before the first that holds the end mark. Fewer than
    // countable() when lines follow the end mark; what a count of lines sent is measured against.
    int linesToSend() const { return m_linesToSend; }
    // A line would go out before the end mark.
    bool hasLinesToSend() const;
    // The file as it was read, every byte.
    const QByteArray& bytes() const { return m_bytes; }

private:
    bool read(const QByteArray& path, QString* error);
    bool split(QString* error);

    // Where a row's bytes stand in m_bytes (a file is at most 64 MiB).
    struct Row {
        quint32 begin;
        quint32 size : 31;
        quint32 endMark : 1;
    };

    QByteArray m_bytes;
    std::vector<Row> m_rows;
    std::int32_t m_countable = 0;
    int m_linesToSend = 0;
};

} // namespace tovrel
