#include "cli/WorkerProcess.h"

#include "cli/ArgumentText.h"
#include "cli/ExitCode.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <csignal>

#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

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

QStringList workerArguments(const PortInfo& port, const Options& options, const QString& copyPath,
                            const QString& sha256, const QString& logPath)
{
    QStringList arguments{QStringLiteral("update"),
                          QStringLiteral("--port"), port.name + QLatin1Char('=') + port.path,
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
#ifdef Q_OS_LINUX
    // A worker never outlives its run: the run's death ends it as SIGTERM does (port closed,
    // nothing more written). A run that died before that was set is seen in the parent's id.
    const pid_t parent = ::getpid();
    process->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(128 + SIGTERM);
    });
#endif
    QObject::connect(process, &QProcess::readyReadStandardOutput, [this] { readEvents(); });
    QObject::connect(process, &QProcess::finished, [this](int exitCode, QProcess::ExitStatus status) {
        m_finished = true;
        m_onEnd(exitCode, status == QProcess::CrashExit, QString());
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
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    ::kill(static_cast<pid_t>(pid), SIGCONT);
    QTimer::singleShot(kEndGraceMs, m_process.get(), [this, pid] {
        if (!m_finished)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    });
}

void WorkerProcess::signal(int number)
{
    if (!m_finished && m_process && m_process->processId() > 0)
        ::kill(static_cast<pid_t>(m_process->processId()), number);
}

} // namespace tovrel::cli
