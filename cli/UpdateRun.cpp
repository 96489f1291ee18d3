#include "cli/UpdateRun.h"

#include "cli/CommandLineDesktop.h"
#include "cli/ExitCode.h"
#include "cli/Reporter.h"
#include "app/SignalCloser.h"
#include "platform/QtSerial.h"
#include "platform/QtTimer.h"
#include "ui/Window1.h"

#include <QDateTime>
#include <QLabel>
#include <QPushButton>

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

QString signalName(int number)
{
    switch (number) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(number);
    }
}

} // namespace

UpdateRun::UpdateRun(PortInfo port, const Options& options, Reporter& reporter)
    : m_port(std::move(port)), m_options(options), m_reporter(reporter)
{
    m_timeout.setSingleShot(true);
    QObject::connect(&m_timeout, &QTimer::timeout, [this] { checkTimeout(); });
}

UpdateRun::~UpdateRun() = default;

int UpdateRun::run()
{
    if (!m_options.log.isEmpty()) {
        m_log.setFileName(m_options.log);
        if (!m_log.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            m_reporter.failed(m_port.name, kInternalError,
                              QStringLiteral("cannot write the log %1: %2").arg(m_options.log, m_log.errorString()),
                              0, 0, 0);
            return kInternalError;
        }
    }
    m_sinceStart.start();
    log("port " + m_port.name.toUtf8() + " (" + m_port.path.toUtf8() + "), file " + m_options.file.toUtf8());

    ListedSerialSystem system;
    system.add(m_port.name, m_port.path);
    QtTimerFactory timers;
    CommandLineDesktop desktop(m_options.file);
    SignalCloser signalPipe([this](int number) { stopBySignal(number); });

    // Its own discovery finds the one port and connects to it, as with a lone device.
    std::unique_ptr<Window1> window = Window1::Create(Services{&system, std::make_unique<QtSerial>(), &timers, &desktop});
    m_window = window.get();
    window->setObserver(this);
    if (!window->Serial1->IsOpen()) {
        const int code = window->Serial1->LastErrorCode();
        QString reason = QStringLiteral("could not open %1: %2").arg(m_port.path, openFailureReason(code));
        if (!openFailureFix(code).isEmpty())
            reason += QStringLiteral("; ") + openFailureFix(code);
        fail(kPortNotOpened, reason);
        return m_exitCode;
    }
    // A hung-up line is closed by the serial service on a later turn of the loop: look then.
    std::function<void()> windowHandler = window->Serial1->Error;
    window->Serial1->Error = [this, windowHandler] {
        if (windowHandler)
            windowHandler();
        QTimer::singleShot(0, m_window, [this] { checkPortOpen(); });
    };

    window->cmdBrowse_Action();
    if (!window->btnUpdate->isEnabled()) {
        QString reason = window->lblFileName->text();
        if (window->lblFileName->text().startsWith(QLatin1String("Selected file: ")))
            reason = QStringLiteral("%1 has no line to send before the end mark ';'").arg(m_options.file);
        fail(kFileRefused, reason);
        return m_exitCode;
    }
    window->btnUpdate_Action();
    if (!m_ended)
        m_loop.exec();
    window->setObserver(nullptr);
    m_window = nullptr;
    return m_exitCode;
}

void UpdateRun::updateStarted(int lines)
{
    m_lines = lines;
    m_sinceAccepted.start();
    m_timeout.start(m_options.timeoutSeconds * 1000);
    log("start command written, " + QByteArray::number(lines) + " lines to send");
    m_reporter.started(m_port.name, m_port.path, lines);
}

void UpdateRun::lineWritten(int row, const QByteArray& bytes, Write why)
{
    if (m_log.isOpen())
        log("write line " + QByteArray::number(row + 1) + ' ' + writeCause(why) + ' ' +
            QByteArray::number(bytes.size()) + " bytes \"" + escaped(bytes) + '"');
    if (why != Write::First)
        m_reporter.resend(m_port.name, row + 1,
                          why == Write::ResendSilence ? QStringLiteral("silence") : QStringLiteral("refused"));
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
    m_sinceAccepted.restart();
    m_reporter.progress(m_port.name, m_accepted, m_lines, seconds());
}

void UpdateRun::updateCompleted(int linesSent)
{
    log("complete, " + QByteArray::number(linesSent) + " lines");
    m_reporter.done(m_port.name, linesSent, seconds());
    end(kCompleted);
}

void UpdateRun::portLost(const QString& port, bool duringUpdate, int row, int lines)
{
    if (!duringUpdate && !m_window->FLASHUPDATE) {
        fail(kPortLost, QStringLiteral("the device was disconnected from %1").arg(port));
        return;
    }
    fail(kPortLost,
         QStringLiteral("the device was disconnected from %1 at line %2 of %3").arg(port).arg(row + 1).arg(lines));
}

void UpdateRun::checkPortOpen()
{
    if (m_ended || !m_window || m_window->Serial1->IsOpen())
        return;
    fail(kPortLost, QStringLiteral("the device was disconnected from %1 at line %2 of %3")
                        .arg(m_port.name)
                        .arg(lineInFlight())
                        .arg(m_lines));
}

void UpdateRun::checkTimeout()
{
    if (m_ended)
        return;
    const qint64 left = m_options.timeoutSeconds * 1000LL - m_sinceAccepted.elapsed();
    if (left > 0) {
        m_timeout.start(static_cast<int>(left));
        return;
    }
    fail(kTimedOut, QStringLiteral("no line accepted for %1 s, at line %2 of %3")
                        .arg(m_options.timeoutSeconds)
                        .arg(lineInFlight())
                        .arg(m_lines));
}

void UpdateRun::stopBySignal(int number)
{
    if (m_ended)
        return;
    fail(128 + number,
         QStringLiteral("stopped by %1 at line %2 of %3").arg(signalName(number)).arg(lineInFlight()).arg(m_lines));
}

void UpdateRun::fail(int code, const QString& reason)
{
    if (m_ended)
        return;
    // Nothing more goes out: the port closes first, as the window's Close does.
    if (m_window)
        m_window->btnClose_Action();
    log("failed (exit " + QByteArray::number(code) + "): " + reason.toUtf8());
    m_reporter.failed(m_port.name, code, reason, lineInFlight(), m_lines, seconds());
    end(code);
}

void UpdateRun::end(int code)
{
    if (m_ended)
        return;
    m_ended = true;
    m_exitCode = code;
    m_timeout.stop();
    if (m_window) {
        m_window->btnClose_Action();
        m_window->TimerSendFile->setEnabled(false);
        m_window->TimerSendLine->setEnabled(false);
    }
    if (m_log.isOpen())
        m_log.flush();
    m_loop.exit(code);
}

int UpdateRun::lineInFlight() const
{
    if (!m_window)
        return 0;
    return std::min(m_window->SendFileRow, std::max(m_lines, 0));
}

double UpdateRun::seconds() const
{
    return m_sinceStart.isValid() ? m_sinceStart.nsecsElapsed() / 1e9 : 0.0;
}

void UpdateRun::log(const QByteArray& text)
{
    if (!m_log.isOpen())
        return;
    m_log.write(QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + ' ' + text + '\n');
}

} // namespace tovrel::cli
