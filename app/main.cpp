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

    auto window = Window1::Create(Services{&system, std::make_unique<QtSerial>(), &timers, &desktop});
    window->show();
    return app.exec();
}
