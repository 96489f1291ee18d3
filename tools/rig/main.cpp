// The utility's window on the real Qt services, driven by commands on stdin and answering in
// JSON on stdout; its ports come from the command line. See README.md beside this file.
#include "RigCommands.h"
#include "RigDesktop.h"
#include "RigInput.h"
#include "RigOptions.h"

#include "app/App.h"
#include "platform/SignalCloser.h"
#include "platform/QtSerial.h"
#include "platform/QtTimer.h"
#include "ui/Window1.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Writes all of a reply or reports that the reader is gone.
bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= n;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace tovrel;

    // stdout carries the replies only: whatever else writes there (Qt, libraries, the window's
    // code) lands on stderr instead.
    const int replyFd = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
#ifdef SIGPIPE
    // A reader that has gone away shows up as a failed write, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    App::declareHighDpiSupport();
    App app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);

    QString optionError;
    const std::optional<rig::RigOptions> options = rig::parseRigOptions(app.arguments(), &optionError);
    if (!options) {
        std::fprintf(stderr, "tovrel-rig: %s\nusage: tovrel-rig [--interactive] [--port NAME=PATH]...\n",
                     qPrintable(optionError));
        return 2;
    }

    ListedSerialSystem system;
    for (const SerialPort& port : options->ports)
        system.add(port.Name, port.Path);
    QtTimerFactory timers;
    rig::RigDesktop desktop(options->interactive);

    auto window = Window1::Create(Services{&system, std::make_unique<QtSerial>(), &timers, &desktop});
    window->show();
    // Focus only moves inside the active window, and offscreen nobody else activates it.
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    if (QApplication::activeWindow() != window.get())
        std::fprintf(stderr, "tovrel-rig: the window could not be made active; keys may not move focus\n");

    rig::RigCommands commands(*window, desktop, [replyFd](const QByteArray& line) {
        return writeAll(replyFd, line);
    });
    rig::RigInput input([&commands](const QString& line) { commands.enqueue(line); },
                        [&commands, &window, interactive = options->interactive] {
                            // A person may still be at the window: end with it rather than now.
                            if (interactive && window->isVisible())
                                QGuiApplication::setQuitOnLastWindowClosed(true);
                            else
                                commands.endOfInput();
                        });
    input.start();
    // As the program does: a signal closes the window as Close does, without asking, then the
    // rig ends.
    SignalCloser closer([&window](int number) {
        const QString said = window->CloseBySignal(number);
        if (!said.isEmpty())
            std::fprintf(stderr, "tovrel-utility: %s\n", said.toLocal8Bit().constData());
        QCoreApplication::quit();
    });
    return app.exec();
}
