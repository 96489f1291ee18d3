#include "platform/SignalCloser.h"

#include <QWinEventNotifier>

#include <csignal>
#include <mutex>

#include <windows.h>

namespace tovrel {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

// One event per signal, named after the process so another process (a run's parent) can set it.
std::wstring eventName(qint64 pid, int number)
{
    return L"Local\\tovrel-utility-" + std::to_wstring(pid) + L"-signal-" + std::to_wstring(number);
}

std::mutex s_lock;
HANDLE s_events[2] = {nullptr, nullptr};
// The innermost hand-off living: the one whose call a control event makes.
SignalCloser* s_current = nullptr;
// Set once the program has said how it ended: a control event then ends nothing.
bool s_ignoring = false;

BOOL WINAPI onControl(DWORD type)
{
    const int index = type == CTRL_C_EVENT ? 0 : 1;
    {
        std::lock_guard<std::mutex> held(s_lock);
        if (s_ignoring)
            return TRUE;
        if (!s_events[index])
            return FALSE;
        ::SetEvent(s_events[index]);
    }
    // Closing the console, log-off and shut-down end the process when this returns: it waits so
    // the loop can close the port and leave; Windows ends the process after its own grace time.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        ::Sleep(INFINITE);
    return TRUE;
}

} // namespace

SignalCloser::SignalCloser(std::function<void(int)> onSignalCall) : m_onSignal(std::move(onSignalCall))
{
    m_outer = s_current;
    s_current = this;
    // The outermost one owns the events and the handler; an inner one only takes their calls.
    if (m_outer)
        return;
    const qint64 pid = ::GetCurrentProcessId();
    for (int i = 0; i < 2; ++i) {
        // Auto-reset: each control event is one call.
        HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, eventName(pid, kSignals[i]).c_str());
        if (!event)
            continue;
        m_events[i] = event;
        auto* watcher = new QWinEventNotifier(event, this);
        const int number = kSignals[i];
        connect(watcher, &QWinEventNotifier::activated, this, [number] {
            // Another process's raiseIn sets the event without a control event: ignored alike.
            {
                std::lock_guard<std::mutex> held(s_lock);
                if (s_ignoring)
                    return;
            }
            if (s_current && s_current->m_onSignal)
                s_current->m_onSignal(number);
        });
        m_watchers[i] = watcher;
    }
    {
        std::lock_guard<std::mutex> held(s_lock);
        s_events[0] = static_cast<HANDLE>(m_events[0]);
        s_events[1] = static_cast<HANDLE>(m_events[1]);
    }
    ::SetConsoleCtrlHandler(onControl, TRUE);
}

SignalCloser::~SignalCloser()
{
    // Ended in the reverse order they were made, as scopes end.
    Q_ASSERT(s_current == this);
    s_current = m_outer;
    if (m_outer)
        return;
    ::SetConsoleCtrlHandler(onControl, FALSE);
    {
        std::lock_guard<std::mutex> held(s_lock);
        s_events[0] = s_events[1] = nullptr;
    }
    for (int i = 0; i < 2; ++i) {
        delete m_watchers[i];
        if (m_events[i])
            ::CloseHandle(static_cast<HANDLE>(m_events[i]));
    }
}

void SignalCloser::readSignal()
{
}

void SignalCloser::ignoreFromNow()
{
    // Ctrl-C then ends nothing, whether a hand-off still lives or not.
    {
        std::lock_guard<std::mutex> held(s_lock);
        s_ignoring = true;
    }
    ::SetConsoleCtrlHandler(onControl, TRUE);
    ::SetConsoleCtrlHandler(nullptr, TRUE);
}

bool SignalCloser::raiseIn(qint64 pid, int number)
{
    HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName(pid, number).c_str());
    if (!event)
        return false;
    const bool set = ::SetEvent(event) != 0;
    ::CloseHandle(event);
    return set;
}

} // namespace tovrel
