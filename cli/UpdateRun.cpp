#include "cli/UpdateRun.h"

#include "cli/ArgumentText.h"
#include "cli/ExitCode.h"
#include "cli/OutcomeText.h"
#include "cli/Reporter.h"
#include "platform/QtSerial.h"
#include "platform/QtTimer.h"
#include "platform/SignalCloser.h"
#include "update/UpdateFile.h"
#include "update/UpdateJob.h"

#include <csignal>

namespace tovrel::cli {

namespace {

const char* writeCause(UpdateObserver::Write why)
{
    switch (why) {
    case UpdateObserver::Write::First:
        return "first";
    case UpdateObserver::Write::ResendSilence:
        return "resend-silence";
    case UpdateObserver::Write::ResendRefused:
        return "resend-refused";
    }
    return "?";
}

const char* answerHow(UpdateObserver::Answer how)
{
    switch (how) {
    case UpdateObserver::Answer::Accepted:
        return "accepted";
    case UpdateObserver::Answer::Refused:
        return "refused";
    case UpdateObserver::Answer::Stale:
        return "stale";
    case UpdateObserver::Answer::Ignored:
        return "ignored";
    case UpdateObserver::Answer::Surplus:
        return "surplus";
    }
    return "?";
}

// Bytes as a log shows them: printable ASCII as it is, everything else (CR, ACK, XON) as \xHH.
QByteArray escaped(const QByteArray& bytes)
{
    QByteArray text;
    text.reserve(bytes.size() + 8);
    for (const char c : bytes) {
        // A byte of 0x80 or more fails this test whether char is signed or not, so it is escaped
        // too. Quote and backslash are escaped because the log puts the text in quotes. CR, 0x0d,
        // gives "d", padded to \x0d.
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"')
            text += c;
        else
            text += "\\x" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
    }
    return text;
}

} // namespace

UpdateRun::UpdateRun(SerialPort port, const Options& options, const UpdateFile& file, const QString& sha256,
                     Reporter& reporter)
    : m_port(std::move(port)), m_options(options), m_file(file), m_sha256(sha256), m_reporter(reporter)
{
    // Said even when the port never opens: the run knows what it had to send.
    m_lines = m_file.linesToSend();
    m_timeout.setSingleShot(true);
    QObject::connect(&m_timeout, &QTimer::timeout, [this] { checkTimeout(); });
}

UpdateRun::~UpdateRun() = default;

int UpdateRun::run()
{
    if (!m_options.log.isEmpty()) {
        QString reason;
        const int code = m_log.open(m_options.log, RunInputs{m_options.file, {m_port}}, &reason);
        if (code != kCompleted) {
            m_reporter.failed(m_port.Name, code, reason);
            return code;
        }
    }
    m_sinceStart.start();
    log(logHeader(m_options.file, m_sha256, m_port));

    QtSerialSystem system;
    QtTimerFactory timers;
    SignalCloser signalPipe([this](int number) { stopBySignal(number); });
    UpdateJob job(system, std::make_unique<QtSerial>(), timers, m_file);
    job.setObservers(this, this);
    m_job = &job;

    if (!job.open(m_port)) {
        finish(job.openFailure());
    } else {
        job.session().start();
        if (!m_ended)
            m_loop.exec();
    }
    job.setObservers(nullptr, nullptr);
    m_job = nullptr;
    // A log that lost lines is said; the update's own outcome stands, and the code says the loss
    // only when the update completed.
    const QString lost = m_log.finish();
    if (!lost.isEmpty()) {
        m_reporter.logFailed(m_port.Name, lost);
        if (m_exitCode == kCompleted)
            m_exitCode = kLogNotWritten;
    }
    return m_exitCode;
}

void UpdateRun::updateStarted(int lines)
{
    m_lines = lines;
    log("start command written, " + QByteArray::number(lines) + " lines to send");
    m_reporter.started(m_port.Name, m_port.Path, lines, m_sha256);
}

void UpdateRun::lineWritten(int row, const QByteArray& bytes, Write why)
{
    // The time-out counts from the first line: the start delay is the device's, not a silence.
    if (!m_lineWritten) {
        m_lineWritten = true;
        m_timeout.start(m_options.timeoutSeconds * 1000);
    }
    if (m_log.isOpen())
        log("write line " + QByteArray::number(row + 1) + ' ' + writeCause(why) + ' ' +
            QByteArray::number(bytes.size()) + " bytes \"" + escaped(bytes) + '"');
    if (why == Write::First)
        return;
    m_reporter.resend(m_port.Name, row + 1,
                      why == Write::ResendSilence ? QStringLiteral("silence") : QStringLiteral("refused"), 0);
}

void UpdateRun::resendHeld(int row)
{
    log("resend of line " + QByteArray::number(row + 1) + " held: the earlier copy is still going out");
}

void UpdateRun::answerJudged(const QByteArray& bytes, Answer how)
{
    if (m_log.isOpen())
        log("answer " + QByteArray::number(bytes.size()) + " bytes \"" + escaped(bytes) + "\" " + answerHow(how));
    if (how != Answer::Accepted)
        return;
    ++m_accepted;
    m_reporter.progress(m_port.Name, m_accepted, m_lines, seconds());
}

void UpdateRun::updateEnded(const UpdateOutcome& outcome)
{
    finish(outcome);
}

void UpdateRun::portError()
{
    if (m_ended)
        return;
    // A hung-up line is closed by the serial service on a later turn of the loop: look then (not
    // after this run has gone).
    QTimer::singleShot(0, &m_timeout, [this] { checkPortOpen(); });
}

void UpdateRun::checkPortOpen()
{
    if (m_ended || !m_job || m_job->link().port().IsOpen())
        return;
    m_job->stop(UpdateOutcome::Kind::Disconnected);
}

void UpdateRun::checkTimeout()
{
    if (m_ended || !m_job)
        return;
    const UpdateSession::Snapshot now = m_job->snapshot().update;
    // Every line is in: the session itself ends the wait for stray answers, however slow the device.
    if (now.confirmingEnd) {
        m_timeout.start(m_options.timeoutSeconds * 1000);
        return;
    }
    // The session's own clock of no progress: from the first line, or the last accepted one.
    const qint64 left = m_options.timeoutSeconds * 1000LL - now.msWithoutProgress;
    if (left > 0) {
        m_timeout.start(static_cast<int>(left));
        return;
    }
    m_job->stop(UpdateOutcome::Kind::Silent);
}

void UpdateRun::stopBySignal(int number)
{
    if (m_ended || !m_job)
        return;
    m_job->stop(UpdateOutcome::Kind::Stopped, number);
}

void UpdateRun::finish(const UpdateOutcome& outcome)
{
    if (m_ended)
        return;
    // Nothing more goes out: the port closes first, as the window's Close does.
    stopEngine();
    const int code = outcomeExitCode(outcome);
    const Counts counts = outcomeCounts(outcome);
    if (code == kCompleted) {
        log("complete, " + QByteArray::number(counts.accepted) + " lines accepted of " +
            QByteArray::number(counts.lines) + " and " + QByteArray::number(counts.resent) + " copies resent");
        m_reporter.done(m_port.Name, counts, seconds());
    } else {
        const QString reason = outcomeText(outcome);
        log("failed (exit " + QByteArray::number(code) + ") with " + QByteArray::number(counts.accepted) +
            " lines accepted of " + QByteArray::number(counts.lines) + " and " + QByteArray::number(counts.resent) +
            " copies resent: " + printable(reason).toUtf8());
        m_reporter.failed(m_port.Name, code, reason, counts, seconds());
    }
    end(code);
}

void UpdateRun::end(int code)
{
    if (m_ended)
        return;
    // Set before the engine stops, so that a fail() or end() reached from there returns at once
    // and the first code stands.
    m_ended = true;
    m_exitCode = code;
    m_timeout.stop();
    stopEngine();
    m_loop.exit(code);
}

void UpdateRun::stopEngine()
{
    if (!m_job)
        return;
    m_job->link().close();
    m_job->session().stop();
}

double UpdateRun::seconds() const
{
    return m_sinceStart.isValid() ? m_sinceStart.nsecsElapsed() / 1e9 : 0.0;
}

void UpdateRun::log(const QByteArray& text)
{
    m_log.write(text);
}

} // namespace tovrel::cli
