#pragma once

#include <QString>

class QAction;
class QMenuBar;

namespace tovrel {

// The application's menu bar: File with Quit, and an Edit menu whose title is hidden.
class MainMenuBar {
public:
    // One shared bar, made on first use; made anew if the window that held it has gone.
    static QMenuBar* instance();
    // An item of the bar by its name (FileMenu, FileQuit, EditUndo, ...), or null.
    static QAction* item(QMenuBar* bar, const QString& name);

private:
    static QMenuBar* build();
};

} // namespace tovrel
