#include "app/App.h"
#include "platform/QtDesktop.h"
#include "platform/QtSerial.h"
#include "platform/QtTimer.h"
#include "ui/Window1.h"

int main(int argc, char** argv)
{
    using namespace tovrel;
    App::declareHighDpiSupport();
    App app(argc, argv);

    QtSerialSystem system;
    QtTimerFactory timers;
    QtDesktop desktop;
    Services services;
    services.System = &system;
    services.Serial1 = std::make_unique<QtSerial>();
    services.Timers = &timers;
    services.desktop = &desktop;

    auto window = Window1::Create(std::move(services));
    window->show();
    return app.exec();
}
