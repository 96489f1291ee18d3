// tovrel-devsim: a Tovrel device on a pseudo-terminal, for tests and manual
// runs of the utility. See --help for the command line and the record format.

#include "Options.h"
#include "Simulator.h"

#include <csignal>
#include <cstdio>
#include <string>

namespace {

volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void onStopSignal(int sig)
{
    g_stopSignal = sig;
}

}  // namespace

int main(int argc, char** argv)
{
    devsim::Options options;
    std::string error;
    switch (devsim::parseOptions(argc, argv, options, error)) {
    case devsim::ParseOutcome::Help:
        std::fputs(devsim::helpText(), stdout);
        return 0;
    case devsim::ParseOutcome::Error:
        std::fprintf(stderr, "tovrel-devsim: %s\nTry 'tovrel-devsim --help'.\n", error.c_str());
        return 2;
    case devsim::ParseOutcome::Run:
        break;
    }

    // The stop signals stay blocked except inside ppoll(), so one arriving
    // between the flag check and the wait cannot be lost.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &action, nullptr);
        sigaddset(&stopSignals, sig);
    }
    std::signal(SIGPIPE, SIG_IGN);

    sigset_t waitMask;
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    // A parent may have left them blocked; the wait must still see them.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        sigdelset(&waitMask, sig);

    devsim::Simulator simulator(options, waitMask, g_stopSignal);
    return simulator.run();
}
