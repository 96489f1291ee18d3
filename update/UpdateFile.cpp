// Choosing the update file and holding its lines.
#include "ui/Listbox.h"
#include "ui/Window1.h"
#include "update/LineReader.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <cstring>

#ifdef Q_OS_UNIX
#include <cerrno>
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
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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
    lblFileName->setText(QStringLiteral("Loading file plase wait..."));
    UpdateFileName = desktop().GetOpenFolderItem(type);
    if (!UpdateFileName)
        return;

    Listbox1->DeleteAllRows();
    // The count describes the list just loaded, which is what progress and pacing expect.
    UpdateFileRowCount = 0;
    QString error;
    if (!LoadUpdateFile(UpdateFileName->Path, &error)) {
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
    ShowFileText(QStringLiteral("Selected file: "), UpdateFileName->Name());
    ProgressBar1->setMaximum(UpdateFileRowCount);
}

bool Window1::HasLinesToSend() const
{
    return Listbox1->ListCount() > 0 && !Listbox1->List(0).contains(';');
}

void Window1::ShowFileText(const QString& before, const QString& name, const QString& after)
{
    lblFileName->setText(before + name + after);
}

bool Window1::LoadUpdateFile(const QString& path, QString* error)
{
    QFile file;
    if (!openRegularFile(path, file, error))
        return false;
    Listbox1->reserveBytes(file.size());

    LineSplitter splitter;
    auto addRow = [this](const char* data, qsizetype size, LineEnd) {
        Listbox1->AddRow(data, size);
        if (!std::memchr(data, ';', static_cast<size_t>(size)))
            ++UpdateFileRowCount;
    };
    QByteArray chunk(kReadChunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), chunk.size());
        if (n < 0) {
            *error = file.errorString();
            return false;
        }
        if (n == 0)
            break;
        splitter.feed(chunk.constData(), n, addRow);
    }
    splitter.finish(addRow);
    return true;
}

} // namespace tovrel
