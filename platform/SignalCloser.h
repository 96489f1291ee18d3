#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;

namespace tovrel {

// Turns SIGTERM, SIGINT and SIGHUP into a call on the event loop, so the program ends the way
// Close ends it (port closed, its line settings restored) rather than dying mid-write. The
// handler only writes the signal's number to a socket; `onSignal` runs later, on the loop. They
// nest: the latest made takes the signals while it lives, then the one it was made inside takes
// them again, so a signal between two stages of a run (or one still unread when a stage ends)
// is never the default's to kill. The outermost one's end puts back what the signals did before.
// On Windows the console's control events stand for the signals: Ctrl-C is SIGINT; Ctrl-Break,
// closing the console, log-off and shut-down are SIGTERM. Another process signals one with
// `raiseIn` (there is no kill(2)).
class SignalCloser : public QObject {
public:
    // An empty `onSignal` only holds signals off (they end nothing) until an inner one takes them.
    explicit SignalCloser(std::function<void(int signal)> onSignal);
    ~SignalCloser() override;

    // From now until the process ends, the hand-offs' ends included, the signals are ignored:
    // for a program that has said how it ended and has only to exit, which a late signal (the
    // second of a double Ctrl-C) must not turn into a death by that signal.
    static void ignoreFromNow();

    // "SIGINT", "SIGTERM", "SIGHUP"; "signal N" for any other.
    static QString name(int number);

#ifdef Q_OS_WIN
    // Delivers SIGINT or SIGTERM to the SignalCloser of process `pid`; false when it has none.
    static bool raiseIn(qint64 pid, int number);
#endif

    SignalCloser(const SignalCloser&) = delete;
    SignalCloser& operator=(const SignalCloser&) = delete;

private:
    void readSignal();

    std::function<void(int)> m_onSignal;
    SignalCloser* m_outer = nullptr;
    QSocketNotifier* m_notifier = nullptr;
#ifdef Q_OS_WIN
    void* m_events[2] = {nullptr, nullptr};
    QObject* m_watchers[2] = {nullptr, nullptr};
#endif
};

} // namespace tovrel
