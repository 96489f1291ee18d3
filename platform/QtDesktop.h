#pragma once

#include "platform/Desktop.h"

class QWidget;

namespace tovrel {

// Modal Qt dialogs and the primary screen's available area.
class QtDesktop : public Desktop {
public:
    std::optional<FolderItem> GetOpenFolderItem(const FileType& type) override;
    void MsgBox(const QString& text) override;
    bool AskYesNo(const QString& question) override;
    int AvailableWidth() override;
    int AvailableHeight() override;

    // The dialog filter for a file type, offering its extensions in every letter case.
    static QString filterFor(const FileType& type);
};

} // namespace tovrel
