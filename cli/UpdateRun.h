#pragma once

#include "cli/Options.h"
#include "cli/PortList.h"
#include "cli/Reporter.h"
#include "cli/RunLog.h"
#include "link/LinkObserver.h"
#include "update/UpdateObserver.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <memory>

namespace tovrel {
class UpdateFile;
class UpdateJob;
}

namespace tovrel::cli {

// One update on one port in this process: the engine's link to that port and an update session
// over the file already checked (`sha256` its digest), watched through their observers.
class UpdateRun : public UpdateObserver, public LinkObserver {
public:
    UpdateRun(SerialPort port, const Options& options, const UpdateFile& file, const QString& sha256,
              Reporter& reporter);
    ~UpdateRun() override;

    // Needs the application object; returns the exit code.
    int run();

    // UpdateObserver
    void updateStarted(int lines) override;
    void lineWritten(int row, const QByteArray& bytes, Write why) override;
    void resendHeld(int row) override;
    void answerJudged(const QByteArray& bytes, Answer how) override;
    void updateEnded(const UpdateOutcome& outcome) override;
    // LinkObserver
    void portError() override;

private:
    // Says how the update ended (the log, the reporter) and ends the run with its code.
    void finish(const UpdateOutcome& outcome);
    void stopBySignal(int number);
    void checkTimeout();
    void checkPortOpen();
    void end(int code);
    // The port closed and the update stopped: nothing more goes out.
    void stopEngine();
    double seconds() const;
    void log(const QByteArray& text);

    SerialPort m_port;
    Options m_options;
    const UpdateFile& m_file;
    QString m_sha256;
    Reporter& m_reporter;
    UpdateJob* m_job = nullptr;
    QEventLoop m_loop;
    QTimer m_timeout;
    QElapsedTimer m_sinceStart;
    RunLog m_log;
    int m_lines = 0;   // lines to send, known from the file before the port opens
    int m_accepted = 0;
    bool m_lineWritten = false;
    bool m_ended = false;
    int m_exitCode = 0;
};

} // namespace tovrel::cli
