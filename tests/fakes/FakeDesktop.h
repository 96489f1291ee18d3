#pragma once

#include "platform/Desktop.h"

#include <QStringList>

#include <deque>
#include <vector>

namespace tovrel::testing {

// Dialogs answered by the test; the screen size the test chooses.
class FakeDesktop : public Desktop {
public:
    // Each file dialog takes the next answer; an empty one (or none left) is a cancel.
    std::deque<std::optional<QString>> fileAnswers;
    std::vector<FileType> fileTypesAsked;
    QStringList messages;
    // Each question takes the next answer; none left is the default, No.
    std::deque<bool> questionAnswers;
    QStringList questions;
    int availableWidth = 1920;
    int availableHeight = 1080;

    std::optional<FolderItem> GetOpenFolderItem(const FileType& type) override
    {
        fileTypesAsked.push_back(type);
        if (fileAnswers.empty())
            return std::nullopt;
        const std::optional<QString> answer = fileAnswers.front();
        fileAnswers.pop_front();
        if (!answer)
            return std::nullopt;
        return FolderItem{*answer};
    }
    void MsgBox(const QString& text) override { messages << text; }
    bool AskYesNo(const QString& question) override
    {
        questions << question;
        if (questionAnswers.empty())
            return false;
        const bool answer = questionAnswers.front();
        questionAnswers.pop_front();
        return answer;
    }
    int AvailableWidth() override { return availableWidth; }
    int AvailableHeight() override { return availableHeight; }
};

} // namespace tovrel::testing
