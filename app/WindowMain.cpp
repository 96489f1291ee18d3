// The window program, which the command line becomes when it is given no subcommand.
#include "app/App.h"
#include "app/DisplayCheck.h"
#include "app/StandardStreams.h"
#include "program/CommandLine.h"
#include "platform/SignalCloser.h"
#include "platform/QtDesktop.h"
#include "platform/QtSerial.h"
#include "platform/QtTimer.h"
#include "ui/Window1.h"

#include <cstdio>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

int main(int argc, char** argv)
{
    using namespace tovrel;
    keepStandardStreamsOpen();
#ifdef Q_OS_LINUX
    // Its process keeps the name it was started by (ps, pgrep), not the window program's file's.
    ::prctl(PR_SET_NAME, "tovrel-utility");
#endif
    if (const auto exitCode = CommandLine::answerEarly(argc, argv))
        return *exitCode;
    // Qt would abort on a display it cannot open: one line instead, pointing to the commands.
    if (const QString problem = displayProblem(argc, argv); !problem.isEmpty()) {
        std::fprintf(stderr, "tovrel-utility: %s\n", problem.toLocal8Bit().constData());
        return CommandLine::kUsageError;
    }
    App::declareHighDpiSupport();
    App app(argc, argv);
    if (const auto exitCode = CommandLine::answer(App::arguments()))
        return *exitCode;

    QtSerialSystem system;
    QtTimerFactory timers;
    QtDesktop desktop;

    auto window = Window1::Create(Services{&system, std::make_unique<QtSerial>(), &timers, &desktop});
    window->show();
    // A signal ends the program as Close does (the port closed and its settings restored), and
    // at once: nobody is asked, even during an update.
    SignalCloser closer([&window](int number) {
        const QString said = window->CloseBySignal(number);
        if (!said.isEmpty())
            std::fprintf(stderr, "tovrel-utility: %s\n", said.toLocal8Bit().constData());
    });
    return app.exec();
}
