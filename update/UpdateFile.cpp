// Choosing the update file and holding its lines.
#include "ui/Listbox.h"
#include "ui/ProgressBar.h"
#include "ui/Window1.h"
#include "update/LineReader.h"
#include "update/RowCollector.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cerrno>
#include <new>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tovrel {

namespace {

constexpr qsizetype kReadChunkBytes = 1 << 20;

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

// Only a regular file is an update file: a pipe with no writer would hang the window in the
// open, and a device such as /dev/zero never ends.
bool openRegularFile(const QString& path, QFile& file, QString* error)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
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

} // namespace

void Window1::cmdBrowse_Action()
{
    const FileType type{QStringLiteral("Hex/hex"), QStringLiteral("HEX"), QStringLiteral(".HEX")};
    const QString before = lblFileName->text();
    lblFileName->setText(QStringLiteral("Loading file plase wait..."));
    UpdateFileName = desktop().GetOpenFolderItem(type);
    if (!UpdateFileName) {
        // Nothing was chosen: the label goes back to what it said of the file still loaded.
        lblFileName->setText(before);
        return;
    }

    Listbox1->DeleteAllRows();
    // The count describes the list just loaded, which is what progress and pacing expect.
    UpdateFileRowCount = 0;
    QString error;
    bool loaded = false;
    try {
        loaded = LoadUpdateFile(UpdateFileName->Path, &error);
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("not enough memory for it");
    }
    if (!loaded) {
        Listbox1->DeleteAllRows();
        UpdateFileRowCount = 0;
        btnUpdate->setEnabled(false);
        ProgressBar1->setMaximum(UpdateFileRowCount);
        ShowFileText(QStringLiteral("Could not read "), UpdateFileName->Name(), QStringLiteral(": ") + error);
        return;
    }

    // Update only when a line would go out before the end mark; otherwise it would report
    // success having sent nothing.
    btnUpdate->setEnabled(HasLinesToSend() && Serial1->IsOpen());
    QString note;
    if (Listbox1->ListCount() == 0)
        note = QStringLiteral(" (nothing to send: it is empty)");
    else if (!HasLinesToSend())
        note = QStringLiteral(" (nothing to send: its first line holds \";\")");
    ShowFileText(QStringLiteral("Selected file: "), UpdateFileName->Name(), note);
    ProgressBar1->setMaximum(UpdateFileRowCount);
}

bool Window1::HasLinesToSend() const
{
    return Listbox1->ListCount() > 0 && !Listbox1->List(0).contains(';');
}

void Window1::ShowFileText(const QString& before, const QString& name, const QString& after)
{
    lblFileName->setText(before, name, after);
}

bool Window1::LoadUpdateFile(const QString& path, QString* error)
{
    QFile file;
    if (!openRegularFile(path, file, error))
        return false;
    const qint64 size = file.size();
    if (size > kMostUpdateFileBytes) {
        *error = QStringLiteral("larger than %1 MiB").arg(kMostUpdateFileBytes >> 20);
        return false;
    }
    Listbox1->reserveBytes(size);

    LineSplitter splitter;
    RowCollector rows(size, [this](const char* data, qsizetype n) { Listbox1->AddRow(data, n); });
    QByteArray chunk(std::min<qint64>(kReadChunkBytes, size + 1), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = file.read(chunk.data(), chunk.size());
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
        // Files of the system (/proc, /sys) read more or less than their size says.
        if (total > size) {
            *error = QStringLiteral("reads more than its size");
            return false;
        }
        splitter.feed(chunk.constData(), n, rows);
        if (rows.refused())
            break;
    }
    if (!rows.refused() && total != size) {
        *error = QStringLiteral("reads less than its size");
        return false;
    }
    splitter.finish(rows);
    rows.finish();
    if (rows.refused() || !rows.refusal().isEmpty()) {
        *error = rows.refusal();
        return false;
    }
    UpdateFileRowCount = rows.countable();
    return true;
}

} // namespace tovrel
