#include "app/App.h"

#include "app/MainMenuBar.h"

namespace tovrel {

void App::declareHighDpiSupport()
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

App::App(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QString::fromLatin1(kName));
    setApplicationVersion(QString::fromLatin1(kVersion));
    MainMenuBar::instance();
}

} // namespace tovrel
