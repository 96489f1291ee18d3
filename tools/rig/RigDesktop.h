#pragma once

#include "platform/QtDesktop.h"

#include <QStringList>

#include <optional>

namespace tovrel::rig {

// The rig's dialogs: answered from the command stream, or by a person when interactive. Every
// message shown is recorded either way, so `state` can report it.
class RigDesktop : public Desktop {
public:
    // With a person to ask, dialogs without a scripted answer go to the real desktop.
    explicit RigDesktop(bool interactive) : m_interactive(interactive) {}

    // The next file dialog answers this path; nullopt makes it cancel.
    void setNextFileAnswer(std::optional<QString> path);
    const QStringList& messages() const { return m_messages; }

    std::optional<FolderItem> GetOpenFolderItem(const FileType& type) override;
    void MsgBox(const QString& text) override;
    int AvailableWidth() override { return m_screen.AvailableWidth(); }
    int AvailableHeight() override { return m_screen.AvailableHeight(); }

private:
    bool m_interactive;
    QtDesktop m_screen;
    // Outer empty: no answer scripted; inner empty: a scripted cancel.
    std::optional<std::optional<QString>> m_nextFile;
    QStringList m_messages;
};

} // namespace tovrel::rig
