#include "app/App.h"
#include "app/CommandLine.h"
#include "platform/SignalCloser.h"
#include "cli/Cli.h"
#include "cli/Options.h"
#include "cli/System.h"
#include "platform/QtDesktop.h"
#include "platform/QtSerial.h"
#include "platform/QtTimer.h"
#include "ui/Window1.h"

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#endif

namespace {

// Started with standard input, output or error closed, the next descriptor opened (a port, the
// signal hand-off's socket) would take its number, and progress text would go into it. Each
// missing one is the null device instead, before anything else is opened.
void keepStandardStreamsOpen()
{
#ifdef Q_OS_UNIX
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF && ::open("/dev/null", O_RDWR) != fd)
            return;
    }
#endif
}

} // namespace

int main(int argc, char** argv)
{
    using namespace tovrel;
    keepStandardStreamsOpen();
    cli::sys::binaryStandardStreams();
    // `update` and `ports` never show the window.
    if (cli::isSubcommand(argc, argv))
        return cli::runSubcommand(argc, argv);
    if (const auto exitCode = CommandLine::answerEarly(argc, argv))
        return *exitCode;
#ifdef TOVREL_CONSOLE_FRONT
    // The console program answers the command line; the window is the GUI program beside it,
    // which Windows starts without a console window.
    return cli::sys::startWindowProgram(argc, argv);
#endif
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
