/*
 * Turns signals into ordinary calls on the event loop: the handler writes to g_fds[0], and a
 * notifier on g_fds[1] reads the bytes back and calls m_onSignal. The descriptors are global
 * because a signal handler gets no object to work with.
 */
#include "cli/SignalPipe.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace tovrel::cli {

namespace {

int g_fds[2] = {-1, -1};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int number)
{
    // write() may change errno under the code that was interrupted, so it is put back.
    const int saved = errno;
    const char byte = static_cast<char>(number);
    // Nothing else is safe in a handler; a full pipe means the loop has one to read already.
    [[maybe_unused]] const ssize_t n = ::write(g_fds[0], &byte, 1);
    errno = saved;
}

} // namespace

SignalPipe::SignalPipe(std::function<void(int)> handler) : m_onSignal(std::move(handler))
{
    // Without a pair no handler is installed, and the signals keep their former effect.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_fds[1], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
        char byte = 0;
        // Reads until the non-blocking socket is empty, so signals that arrived together are each
        // delivered.
        while (::read(g_fds[1], &byte, 1) == 1)
            m_onSignal(static_cast<unsigned char>(byte));
    });
    // Installed last, once there is a pair to write to.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kSignals)
        ::sigaction(number, &action, nullptr);
}

SignalPipe::~SignalPipe()
{
    // Default actions return first, so no handler writes to a closed descriptor.
    for (int number : kSignals)
        std::signal(number, SIG_DFL);
    m_notifier.reset();
    for (int& fd : g_fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace tovrel::cli
