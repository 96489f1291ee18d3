#pragma once

#include "cli/Options.h"
#include "cli/PortList.h"
#include "update/UpdateObserver.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

namespace tovrel {
class Window1;
}

namespace tovrel::cli {

class Reporter;

// One update on one port in this process: the window, never shown, over that one port, driven
// through its own Browse and Update handlers and watched through its observer.
class UpdateRun : public UpdateObserver {
public:
    UpdateRun(PortInfo port, const Options& options, Reporter& reporter);
    ~UpdateRun() override;

    // Needs the application object; returns the exit code.
    int run();

    // UpdateObserver
    void updateStarted(int lines) override;
    void lineWritten(int row, const QByteArray& bytes, Write why) override;
    void resendHeld(int row) override;
    void answerJudged(const QByteArray& bytes, Answer how) override;
    void updateCompleted(int linesSent) override;
    void portLost(const QString& port, bool duringUpdate, int row, int lines) override;

private:
    void fail(int code, const QString& reason);
    void stopBySignal(int number);
    void checkTimeout();
    void checkPortOpen();
    void end(int code);
    // The line in flight, from 1; 0 before the first line is written.
    int lineInFlight() const;
    double seconds() const;
    void log(const QByteArray& text);

    PortInfo m_port;
    Options m_options;
    Reporter& m_reporter;
    Window1* m_window = nullptr;
    QEventLoop m_loop;
    QTimer m_timeout;
    QElapsedTimer m_sinceStart;
    QElapsedTimer m_sinceAccepted;
    QFile m_log;
    int m_lines = 0;
    int m_accepted = 0;
    bool m_ended = false;
    int m_exitCode = 0;
};

} // namespace tovrel::cli
