#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tovrel::cli {

// SIGINT, SIGTERM and SIGHUP handed to the event loop: the handler only writes the signal's number
// to a socket pair, and the loop calls onSignal with it. One instance per process.
class SignalPipe {
public:
    explicit SignalPipe(std::function<void(int)> onSignal);
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

private:
    std::function<void(int)> m_onSignal;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace tovrel::cli
