/*
 * Builds the application's menu bar in code and hands the same bar to its callers for as long as
 * that bar lives. build makes the titles and items through two helpers, which give each action an
 * object name, and item later finds an action by that name alone. A bar is built at the first
 * instance call, and again once the previous one has been destroyed.
 */
#include "ui/MainMenuBar.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace tovrel {

namespace {

// A text of "-" makes a separator, which takes a name but no shortcut.
struct ItemDesign {
    const char* name;
    const char* text;
    const char* shortcut;   // null: none
};

QAction* addItem(QMenu* menu, const ItemDesign& design)
{
    QAction* action = nullptr;
    if (QString::fromLatin1(design.text) == QLatin1String("-")) {
        action = menu->addSeparator();
    } else {
        action = menu->addAction(QString::fromLatin1(design.text));
        action->setShortcut(design.shortcut ? QKeySequence(QString::fromLatin1(design.shortcut)) : QKeySequence());
    }
    action->setObjectName(QString::fromLatin1(design.name));
    return action;
}

QMenu* addTitle(QMenuBar* bar, const char* name, const char* text, bool visible)
{
    QMenu* menu = bar->addMenu(QString::fromLatin1(text));
    menu->setObjectName(QString::fromLatin1(name));
    // The action carries the name too, because item searches actions and would not find the QMenu
    // itself.
    menu->menuAction()->setObjectName(QString::fromLatin1(name));
    menu->menuAction()->setVisible(visible);
    return menu;
}

} // namespace

QMenuBar* MainMenuBar::build()
{
    auto* bar = new QMenuBar;
    bar->setObjectName(QStringLiteral("MainMenuBar"));

    // Ctrl is the command key on macOS.
    QMenu* file = addTitle(bar, "FileMenu", "&File", true);
    QAction* quit = addItem(file, {"FileQuit", "&Quit", "Ctrl+Q"});
    quit->setMenuRole(QAction::QuitRole);
    QObject::connect(quit, &QAction::triggered, [] { QCoreApplication::quit(); });

    QMenu* edit = addTitle(bar, "EditMenu", "&Edit", false);
    static constexpr ItemDesign kEditItems[] = {
        {"EditUndo", "&Undo", "Ctrl+Z"},  {"EditSeparator1", "-", nullptr},
        {"EditCut", "Cu&t", "Ctrl+X"},    {"EditCopy", "&Copy", "Ctrl+C"},
        {"EditPaste", "&Paste", "Ctrl+V"}, {"EditClear", "&Delete", nullptr},
        {"EditSeparator2", "-", nullptr}, {"EditSelectAll", "Select &All", "Ctrl+A"},
    };
    for (const ItemDesign& design : kEditItems)
        addItem(edit, design);
    return bar;
}

QMenuBar* MainMenuBar::instance()
{
    // Turns null when the bar is deleted, as happens along with a window that owns it, so the next
    // call builds a new one.
    static QPointer<QMenuBar> s_bar;
    if (!s_bar)
        s_bar = build();
    return s_bar;
}

QAction* MainMenuBar::item(QMenuBar* bar, const QString& name)
{
    if (!bar)
        return nullptr;
    // The search goes down through the menus, so it finds the titles and the items beneath them.
    const auto actions = bar->findChildren<QAction*>(name);
    return actions.isEmpty() ? nullptr : actions.first();
}

} // namespace tovrel
