#pragma once

#include "platform/Desktop.h"

#include <cstdio>

namespace tovrel::cli {

// The window's desktop when nobody sees it: the file dialog answers with the file named on the
// command line, a message box goes to standard error, and a question is answered Yes: a run ends
// only by a signal, a time-out or its own end, and each of them means it.
class CommandLineDesktop : public Desktop {
public:
    explicit CommandLineDesktop(QString file) : m_file(std::move(file)) {}

    std::optional<FolderItem> GetOpenFolderItem(const FileType&) override { return FolderItem{m_file}; }
    void MsgBox(const QString& text) override { std::fprintf(stderr, "tovrel-utility: %s\n", qPrintable(text)); }
    bool AskYesNo(const QString&) override { return true; }
    // Any size: nobody sees where the window would be centred.
    int AvailableWidth() override { return 1024; }
    int AvailableHeight() override { return 768; }

private:
    QString m_file;
};

} // namespace tovrel::cli
