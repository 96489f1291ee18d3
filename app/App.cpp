#include "app/App.h"

#include "ui/MainMenuBar.h"

#include <QIcon>
#include <QLocale>

namespace tovrel {

void App::declareHighDpiSupport()
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

App::App(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QString::fromLatin1(kName));
    setApplicationVersion(QString::fromLatin1(kVersion));
    const QString id = QString::fromLatin1(kId);
    // Lets the desktop match the windows to the installed entry and its icon.
    setDesktopFileName(id);
    // The installed theme's icon where the desktop has one; the built-in copy elsewhere.
    setWindowIcon(QIcon::fromTheme(id, QIcon(QStringLiteral(":/icons/%1.png").arg(id))));
    keepNoQtSettings();
    installQtTranslations(QLocale::system());
    MainMenuBar::instance();
}

} // namespace tovrel
