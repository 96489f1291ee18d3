#pragma once

#include <QString>

#include <optional>

namespace tovrel {

// The type by which the open dialog filters.
struct FileType {
    QString Name;
    QString MacType;
    QString Extensions;   // ".HEX"
};

// A file chosen by the user.
struct FolderItem {
    QString Path;
    QString Name() const;   // the file's name without its folder
};

// The desktop's modal dialogs and the main screen's metrics.
class Desktop {
public:
    virtual ~Desktop() = default;
    // Empty when the user cancels.
    virtual std::optional<FolderItem> GetOpenFolderItem(const FileType& type) = 0;
    virtual void MsgBox(const QString& text) = 0;
    // A question answered Yes or No; No is the default (Return, Escape, closing the box).
    virtual bool AskYesNo(const QString& question) = 0;
    virtual int AvailableWidth() = 0;
    virtual int AvailableHeight() = 0;
};

} // namespace tovrel
