#include "cli/UpdateRun.h"

#include "cli/ArgumentText.h"
#include "cli/ExitCode.h"
#include "cli/OutcomeText.h"
#include "cli/Reporter.h"
#include "link/Link.h"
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
    Link& link = job.link();
    UpdateSession& session = job.session();
    m_link = &link;
    m_session = &session;

    if (!link.open(m_port)) {
        fail(kPortNotOpened, openFailedText(m_port.Name, m_port.Path, link.port().LastErrorCode()));
    } else {
        session.start();
        if (!m_ended)
            m_loop.exec();
    }
    job.setObservers(nullptr, nullptr);
    m_link = nullptr;
    m_session = nullptr;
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
    ++m_resent;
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

void UpdateRun::updateCompleted(int linesSent)
{
    log("complete, " + QByteArray::number(linesSent) + " lines accepted of " + QByteArray::number(m_lines) + " and " +
        QByteArray::number(m_resent) + " copies resent");
    Counts done = counts();
    done.accepted = linesSent;
    m_reporter.done(m_port.Name, done, seconds());
    end(kCompleted);
}

void UpdateRun::updateSlipped(int answers, int copies)
{
    fail(kAnswersOutnumberCopies,
         QStringLiteral("the device gave ") + QString::number(answers) + QStringLiteral(" answers to ") +
             QString::number(copies) + QStringLiteral(" copies written (a stray XON, or a line answered twice) ") +
             where() +
             QStringLiteral(", so an answer may have been taken for the wrong line; the device needs the update again"));
}

// The line in flight is the run's own count, the same the link gives.
void UpdateRun::portLost(const QString& port, bool duringUpdate, int, int)
{
    fail(kPortLost, disconnectedText(port, duringUpdate, lineInFlight(), m_lines));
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
    if (m_ended || !m_link || m_link->port().IsOpen())
        return;
    fail(kPortLost, disconnectedText(m_port.Name, true, lineInFlight(), m_lines));
}

void UpdateRun::checkTimeout()
{
    if (m_ended)
        return;
    // Every line is in: the session itself ends the wait for stray answers, however slow the device.
    if (m_session && m_session->snapshot().confirmingEnd) {
        m_timeout.start(m_options.timeoutSeconds * 1000);
        return;
    }
    // The session's own clock of no progress: from the first line, or the last accepted one.
    const qint64 stuckMs = m_session ? m_session->snapshot().msWithoutProgress : 0;
    const qint64 left = m_options.timeoutSeconds * 1000LL - stuckMs;
    if (left > 0) {
        m_timeout.start(static_cast<int>(left));
        return;
    }
    fail(kTimedOut, timeoutReason());
}

QString UpdateRun::timeoutReason() const
{
    // The session's own counts: they stop when it does, so read them before anything ends it.
    const UpdateSession::Snapshot now = m_session ? m_session->snapshot() : UpdateSession::Snapshot();
    const qint64 seconds = qRound64(now.msWithoutProgress / 1000.0);
    const int refused = now.refusedCopies;
    if (refused > 0)
        return refusingDeviceText(lineInFlight(), refused, seconds);
    return silentDeviceText(seconds, lineInFlight(), m_lines);
}

void UpdateRun::stopBySignal(int number)
{
    if (m_ended)
        return;
    fail(128 + number, stoppedBySignalText(number, lineInFlight(), m_lines));
}

void UpdateRun::fail(int code, const QString& reason)
{
    if (m_ended)
        return;
    // Nothing more goes out: the port closes first, as the window's Close does.
    stopEngine();
    const Counts now = counts();
    log("failed (exit " + QByteArray::number(code) + ") with " + QByteArray::number(now.accepted) +
        " lines accepted of " + QByteArray::number(now.lines) + " and " + QByteArray::number(now.resent) +
        " copies resent: " + printable(reason).toUtf8());
    m_reporter.failed(m_port.Name, code, reason, now, seconds());
    end(code);
}

void UpdateRun::end(int code)
{
    if (m_ended)
        return;
    m_ended = true;
    m_exitCode = code;
    m_timeout.stop();
    stopEngine();
    m_loop.exit(code);
}

void UpdateRun::stopEngine()
{
    if (m_link)
        m_link->close();
    if (m_session)
        m_session->stop();
}

int UpdateRun::lineInFlight() const
{
    if (!m_session)
        return 0;
    return std::min(m_session->snapshot().row, std::max(m_lines, 0));
}

Counts UpdateRun::counts() const
{
    return Counts{lineInFlight(), m_accepted, m_lines, m_resent};
}

QString UpdateRun::where() const
{
    return whereText(lineInFlight(), m_lines);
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
