/*
 * Answers each dialog from a one-shot scripted answer first, then from the real desktop when
 * interactive, and otherwise with a cancel or a No, so an unattended run goes on without waiting.
 */
#include "RigDesktop.h"

namespace tovrel::rig {

void RigDesktop::setNextFileAnswer(std::optional<QString> path)
{
    m_nextFile = std::move(path);
}

std::optional<FolderItem> RigDesktop::GetOpenFolderItem(const FileType& type)
{
    if (m_nextFile) {
        const std::optional<QString> answer = *m_nextFile;
        // Used up before returning, so the next file dialog needs a new script.
        m_nextFile.reset();
        if (!answer)
            return std::nullopt;
        return FolderItem{*answer};
    }
    if (m_interactive)
        return m_screen.GetOpenFolderItem(type);
    return std::nullopt;
}

void RigDesktop::MsgBox(const QString& text)
{
    m_messages << text;
    if (m_interactive)
        m_screen.MsgBox(text);
}

bool RigDesktop::AskYesNo(const QString& question)
{
    m_questions << question;
    if (m_nextQuestion) {
        const bool answer = *m_nextQuestion;
        m_nextQuestion.reset();
        return answer;
    }
    return m_interactive && m_screen.AskYesNo(question);
}

} // namespace tovrel::rig
