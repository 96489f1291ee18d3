#pragma once

#include <QByteArray>
#include <QString>

namespace tovrel::cli {

// station --report: one JSON line added for each update as it ends, so the file is the day's
// record however the station ends, and can be read (tail -f) while it grows. Never emptied or
// rewritten: opened to append, each line one write of its own, so a reader never sees half a
// line joined to the next, and two stations on one record never interleave within a line.
class DayRecord {
public:
    DayRecord() = default;
    ~DayRecord();
    DayRecord(const DayRecord&) = delete;
    DayRecord& operator=(const DayRecord&) = delete;

    // Empty when open; else why not.
    QString open(const QString& path);
    bool isOpen() const { return m_fd >= 0; }
    // Empty when the whole line was written; else why not.
    QString append(const QByteArray& line);

private:
    QString m_path;
    int m_fd = -1;
};

// Why `path` cannot be a station's record: it exists and is not a regular file (a device, a
// FIFO, a folder; a symlink judged by what it names), or it is the update file or a log in
// `logFolder`. Empty when it can be one.
QString dayRecordPathProblem(const QString& path, const QString& updateFile, const QString& logFolder);

} // namespace tovrel::cli
