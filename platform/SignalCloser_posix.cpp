#include "platform/SignalCloser.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <iterator>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tovrel {

namespace {

#ifdef Q_OS_UNIX
int s_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// What each signal did before the hand-off took it, to be put back when the hand-off ends.
struct sigaction s_replaced[std::size(kSignals)];
// The innermost hand-off living: the one whose call a signal makes.
SignalCloser* s_current = nullptr;

void onSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(s_pipe[0], &byte, 1);
    errno = saved;
}
#endif

} // namespace

SignalCloser::SignalCloser(std::function<void(int)> onSignalCall) : m_onSignal(std::move(onSignalCall))
{
#ifdef Q_OS_UNIX
    m_outer = s_current;
    s_current = this;
    // The outermost one owns the socket and the handlers; an inner one only takes their calls.
    if (m_outer)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_pipe) != 0)
        return;
    ::fcntl(s_pipe[0], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(s_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readSignal(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &s_replaced[i]);
#endif
}

SignalCloser::~SignalCloser()
{
#ifdef Q_OS_UNIX
    // Ended in the reverse order they were made, as scopes end.
    Q_ASSERT(s_current == this);
    s_current = m_outer;
    if (!m_notifier)
        return;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &s_replaced[i], nullptr);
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
    if (::read(s_pipe[1], &byte, 1) == 1 && s_current && s_current->m_onSignal)
        s_current->m_onSignal(byte);
#endif
}

void SignalCloser::ignoreFromNow()
{
#ifdef Q_OS_UNIX
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (s_pipe[0] < 0) {
        for (const int number : kSignals)
            ::sigaction(number, &ignore, nullptr);
        return;
    }
    // What the outermost hand-off puts back when it ends; until then its handler only writes to
    // the socket.
    for (struct sigaction& replaced : s_replaced)
        replaced = ignore;
#endif
}

} // namespace tovrel
