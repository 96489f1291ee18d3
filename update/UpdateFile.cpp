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

namespace tovrel {

namespace {

constexpr qsizetype kReadChunkBytes = 1 << 20;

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
        lblFileName->setText(QStringLiteral("Could not read %1: %2").arg(UpdateFileName->Name(), error));
        return;
    }

    // Update only when a line would go out before the end mark; otherwise it would report
    // success having sent nothing.
    const bool lineToSend = Listbox1->ListCount() > 0 && !Listbox1->List(0).contains(';');
    btnUpdate->setEnabled(lineToSend);
    lblFileName->setText(QStringLiteral("Selected file: ") + UpdateFileName->Name());
    ProgressBar1->setMaximum(UpdateFileRowCount);
}

bool Window1::LoadUpdateFile(const QString& path, QString* error)
{
    if (QFileInfo(path).isDir()) {
        *error = QStringLiteral("it is a folder, not a file");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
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
