#include "cli/WorkerProcess.h"

#include "cli/ArgumentText.h"
#include "cli/ExitCode.h"
#include "cli/System.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdlib>

namespace tovrel::cli {

namespace {

// How long a worker ended for its silence has to close its port before it is killed.
constexpr int kEndGraceMs = 2000;

} // namespace

WorkerProcess::WorkerProcess(EventHandler onEvent, EndHandler onEnd)
    : m_onEvent(std::move(onEvent)), m_onEnd(std::move(onEnd))
{
}

WorkerProcess::~WorkerProcess() = default;

QStringList workerArguments(const SerialPort& port, const Options& options, const QString& copyPath,
                            const QString& sha256, const QString& logPath)
{
    QStringList arguments{QStringLiteral("update"),
                          QStringLiteral("--port"), port.Name + QLatin1Char('=') + port.Path,
                          QStringLiteral("--json"),
                          QStringLiteral("--timeout"), QString::number(options.timeoutSeconds),
                          QStringLiteral("--worker-copy"), copyPath,
                          QStringLiteral("--worker-sha256"), sha256};
    if (!logPath.isEmpty())
        arguments << QStringLiteral("--log") << logPath;
    // It is given the port as NAME=PATH and never reads the list: what it reports and logs of the
    // device it is told.
    arguments << QStringLiteral("--worker-serial=") + port.serialNumber << QStringLiteral("--worker-usb=") + port.usbPath;
    // The worker reads the copy; the name is only what its log shows. After "--", a name that
    // begins with '-' is never taken for an option.
    arguments << QStringLiteral("--") << printable(options.file);
    return arguments;
}

void WorkerProcess::start(const QStringList& arguments)
{
    m_process = std::make_unique<QProcess>();
    QProcess* process = m_process.get();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sys::prepareWorker(*process);
    QObject::connect(process, &QProcess::readyReadStandardOutput, [this] { readEvents(); });
    QObject::connect(process, &QProcess::finished, [this](int exitCode, QProcess::ExitStatus status) {
        m_finished = true;
        const bool crashed = status == QProcess::CrashExit;
        m_onEnd(crashed ? sys::crashSignal(exitCode) : exitCode, crashed, QString());
    });
    QObject::connect(process, &QProcess::errorOccurred, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        m_finished = true;
        m_onEnd(kInternalError, true,
                QStringLiteral("the worker for this port could not be started: ") + m_process->errorString());
    });
    m_heard.start();
    process->start(QCoreApplication::applicationFilePath(), arguments);
}

void WorkerProcess::readEvents()
{
    const QByteArray bytes = m_process->readAllStandardOutput();
    if (!bytes.isEmpty())
        m_heard.restart();
    m_pending += bytes;
    qsizetype end = 0;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        m_onEvent(line);
    }
}

void WorkerProcess::end()
{
    const qint64 pid = m_process ? m_process->processId() : 0;
    if (pid <= 0)
        return;
    // As a signal ends it, so it closes its port; a stopped one is woken to do so.
    sys::signalWorker(pid, SIGTERM);
    sys::continueWorker(pid);
    QTimer::singleShot(kEndGraceMs, m_process.get(), [this, pid] {
        if (!m_finished)
            sys::killWorker(pid);
    });
}

void WorkerProcess::signal(int number)
{
    if (!m_finished && m_process && m_process->processId() > 0)
        sys::signalWorker(m_process->processId(), number);
}

void WorkerProcess::hurry(int number)
{
    signal(number);
    if (!m_finished && m_process && m_process->processId() > 0)
        sys::continueWorker(m_process->processId());
}

QString reserveOpenFiles(size_t workers)
{
    return sys::reserveOpenFiles(workers);
}

} // namespace tovrel::cli
