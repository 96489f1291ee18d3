// Reading the update file and holding the rows that go to the device.
#include "update/UpdateFile.h"

#include "update/LineReader.h"
#include "update/RowCollector.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tovrel {

namespace {

constexpr qint64 kReadChunkBytes = 1 << 20;

#ifdef Q_OS_UNIX
QString notARegularFile(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder, not a file");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a pipe, not a regular file");
    if (S_ISSOCK(mode))
        return QStringLiteral("it is a socket, not a regular file");
    return QStringLiteral("it is a device, not a regular file");
}
#endif

// Only a regular file is an update file: a pipe with no writer would hang in the open, and a
// device such as /dev/zero never ends.
bool openRegularFile(const QByteArray& name, QFile& file, QString* error)
{
#ifdef Q_OS_UNIX
    // Opened without blocking and judged by what was opened, so nothing can be swapped in between.
    int fd = -1;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    struct stat st {};
    if (fd < 0) {
        const int openError = errno;
        // A socket cannot be opened at all; say what it is rather than "no such device".
        const bool socket = ::stat(name.constData(), &st) == 0 && S_ISSOCK(st.st_mode);
        *error = socket ? notARegularFile(st.st_mode) : qt_error_string(openError);
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = notARegularFile(st.st_mode);
        ::close(fd);
        return false;
    }
    // Left non-blocking: a file whose read would wait (/proc/kmsg) is refused, never waited on.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *error = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
#else
    const QString path = QFile::decodeName(name);
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        *error = info.isDir() ? QStringLiteral("it is a folder, not a file")
                              : QStringLiteral("it is not a regular file");
        return false;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    return true;
#endif
}

// The update file opened, with its size, when it may be one.
bool openUpdateFile(const QByteArray& path, QFile& file, qint64* size, QString* error)
{
    if (!openRegularFile(path, file, error))
        return false;
    *size = file.size();
    if (*size > kMostUpdateFileBytes) {
        *error = QStringLiteral("larger than %1 MiB").arg(kMostUpdateFileBytes >> 20);
        return false;
    }
    return true;
}

// Reads the opened file to its end, each piece into the room `into(total, &capacity)` gives and
// then handed to `took(data, n)`. True when exactly `size` bytes came: a file of the system
// (/proc, /sys) may read more or less than its size says, and is no update file then.
template <typename Into, typename Took>
bool readWhole(QFile& file, qint64 size, Into into, Took took, QString* error)
{
    qint64 total = 0;
    for (;;) {
        qint64 capacity = 0;
        char* const at = into(total, &capacity);
        const qint64 n = file.read(at, capacity);
        if (n < 0) {
            // A pseudo file (/proc/kmsg) may have nothing yet: it is no update file either.
            *error = file.error() == QFileDevice::NoError || errno == EAGAIN
                         ? QStringLiteral("its read would wait")
                         : file.errorString();
            return false;
        }
        if (n == 0)
            break;
        total += n;
        if (total > size) {
            *error = QStringLiteral("reads more than its size");
            return false;
        }
        took(at, n);
    }
    if (total != size) {
        *error = QStringLiteral("reads less than its size");
        return false;
    }
    return true;
}

} // namespace

bool UpdateFile::load(const QString& path, QString* error)
{
    return loadNative(QFile::encodeName(path), error);
}

bool UpdateFile::loadNative(const QByteArray& path, QString* error)
{
    clear();
    bool loaded = false;
    try {
        loaded = read(path, error) && split(error);
    } catch (const std::bad_alloc&) {
        *error = QStringLiteral("not enough memory for it");
    }
    if (!loaded)
        clear();
    return loaded;
}

void UpdateFile::clear()
{
    m_bytes = QByteArray();
    m_rows = {};
    m_countable = 0;
    m_linesToSend = 0;
}

QByteArray UpdateFile::row(int index) const
{
    return rowView(index).toByteArray();
}

QByteArrayView UpdateFile::rowView(int index) const
{
    if (index < 0 || index >= rowCount())
        return {};
    const Row& row = m_rows[static_cast<size_t>(index)];
    return QByteArrayView(m_bytes.constData() + row.begin, static_cast<qsizetype>(row.size));
}

bool UpdateFile::hasLinesToSend() const
{
    return m_linesToSend > 0;
}

bool UpdateFile::read(const QByteArray& path, QString* error)
{
    QFile file;
    qint64 size = 0;
    if (!openUpdateFile(path, file, &size, error))
        return false;
    // One byte more than the size says, so a file that reads more shows it.
    QByteArray bytes(size + 1, Qt::Uninitialized);
    const auto into = [&bytes](qint64 total, qint64* capacity) {
        *capacity = std::min(kReadChunkBytes, bytes.size() - total);
        return bytes.data() + total;
    };
    if (!readWhole(file, size, into, [](const char*, qint64) {}, error))
        return false;
    bytes.truncate(size);
    m_bytes = std::move(bytes);
    return true;
}

bool UpdateFile::judgeNative(const QByteArray& path, Pieces& pieces, Judgement* judged, QString* error)
{
    *judged = Judgement();
    try {
        QFile file;
        qint64 size = 0;
        if (!openUpdateFile(path, file, &size, error))
            return false;
        // The rows a load keeps are counted by the collector, not kept.
        RowCollector collector(size, [](qint64, qsizetype, bool) {});
        LineSplitter splitter;
        const auto into = [&pieces](qint64, qint64* capacity) {
            qsizetype room = 0;
            char* const at = pieces.room(&room);
            *capacity = room;
            return at;
        };
        const auto took = [&](const char* data, qint64 n) {
            pieces.took(static_cast<qsizetype>(n));
            splitter.feed(data, static_cast<qsizetype>(n), collector);
        };
        if (!readWhole(file, size, into, took, error))
            return false;
        splitter.finish(collector);
        collector.finish();
        if (collector.refused()) {
            *error = collector.refusal();
            return false;
        }
        judged->rows = static_cast<int>(collector.kept());
        judged->linesToSend = static_cast<int>(collector.linesToSend());
        judged->countable = collector.countable();
        return true;
    } catch (const std::bad_alloc&) {
        *error = QStringLiteral("not enough memory for it");
        return false;
    }
}

bool UpdateFile::split(QString* error)
{
    const qint64 size = m_bytes.size();
    // Room for as many rows as the file may have, taken at once so the row store never grows by
    // copying itself; its pages cost memory only as rows fill them. At 8 bytes a row and a row per
    // 4 bytes of file at most, the places stay within twice the file, and a file of bare line ends
    // fills none: its empty rows are only counted until a line shows the format.
    m_rows.reserve(static_cast<size_t>(std::min<std::int64_t>(RowJudge::mostRows(size), size)));
    RowCollector collector(size, [this](qint64 begin, qsizetype n, bool endMark) {
        m_rows.push_back({static_cast<quint32>(begin), static_cast<quint32>(n), endMark ? 1u : 0u});
    });
    LineSplitter splitter;
    splitter.feed(m_bytes.constData(), size, collector);
    splitter.finish(collector);
    collector.finish();
    if (collector.refused()) {
        *error = collector.refusal();
        return false;
    }
    m_countable = collector.countable();
    m_linesToSend = static_cast<int>(collector.linesToSend());
    return true;
}

} // namespace tovrel
