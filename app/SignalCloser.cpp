/*
 * Carries a Unix signal into the event loop: the handler writes the number to a socket pair, and a
 * notifier on the other end has readSignal() call the callback as ordinary code. The pair is
 * static, so one object may live at a time.
 */
#include "app/SignalCloser.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tovrel {

namespace {

#ifdef Q_OS_UNIX
int s_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int number)
{
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Non-blocking: with the buffer full the byte is dropped, and the handler does not hang.
    [[maybe_unused]] const ssize_t n = ::write(s_pipe[0], &byte, 1);
    errno = saved;
}
#endif

} // namespace

SignalCloser::SignalCloser(std::function<void(int)> onSignalCall) : m_onSignal(std::move(onSignalCall))
{
#ifdef Q_OS_UNIX
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_pipe) != 0)
        return;
    ::fcntl(s_pipe[0], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(s_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readSignal(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Installed last, once the pair and its notifier can take a byte.
    for (const int number : kSignals)
        ::sigaction(number, &action, nullptr);
#endif
}

SignalCloser::~SignalCloser()
{
#ifdef Q_OS_UNIX
    // Before the closing, so no handler writes to a closed descriptor.
    for (const int number : kSignals)
        std::signal(number, SIG_DFL);
    if (s_pipe[0] >= 0) {
        ::close(s_pipe[0]);
        ::close(s_pipe[1]);
        s_pipe[0] = s_pipe[1] = -1;
    }
#endif
}

void SignalCloser::readSignal()
{
#ifdef Q_OS_UNIX
    unsigned char byte = 0;
    // One byte a call; further ones keep the socket readable and the notifier fires again.
    if (::read(s_pipe[1], &byte, 1) == 1 && m_onSignal)
        m_onSignal(byte);
#endif
}

} // namespace tovrel
