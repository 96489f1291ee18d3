#pragma once

#include "platform/QtDesktop.h"

#include <QStringList>

#include <optional>

namespace tovrel::rig {

// The rig's dialogs: answered from the command stream, or by a person when interactive. Every
// message shown and every question asked is recorded either way, so `state` can report it.
class RigDesktop : public Desktop {
public:
    // With a person to ask, dialogs without a scripted answer go to the real desktop.
    explicit RigDesktop(bool interactive) : m_interactive(interactive) {}

    // The next file dialog answers this path; nullopt makes it cancel.
    void setNextFileAnswer(std::optional<QString> path);
    const QStringList& messages() const { return m_messages; }
    // The next question is answered Yes (true) or No.
    void setNextQuestionAnswer(bool yes) { m_nextQuestion = yes; }
    const QStringList& questions() const { return m_questions; }

    std::optional<FolderItem> GetOpenFolderItem(const FileType& type) override;
    void MsgBox(const QString& text) override;
    // Without a scripted answer or a person: No, the question's default.
    bool AskYesNo(const QString& question) override;
    int AvailableWidth() override { return m_screen.AvailableWidth(); }
    int AvailableHeight() override { return m_screen.AvailableHeight(); }

private:
    bool m_interactive;
    QtDesktop m_screen;
    // Outer empty: no answer scripted; inner empty: a scripted cancel.
    std::optional<std::optional<QString>> m_nextFile;
    QStringList m_messages;
    std::optional<bool> m_nextQuestion;
    QStringList m_questions;
};

} // namespace tovrel::rig
