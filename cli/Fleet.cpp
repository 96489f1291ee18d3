#include "cli/Fleet.h"

#include "cli/ExitCode.h"
#include "cli/Reporter.h"
#include "platform/SignalCloser.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>

namespace tovrel::cli {

namespace {

// A port's name as a file name: a name such as "usb/1" must not reach into another folder.
QString fileNameFor(const QString& port)
{
    QString name = port;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return name + QStringLiteral(".log");
}

} // namespace

Fleet::Fleet(std::vector<PortInfo> ports, const Options& options, Reporter& reporter)
    : m_options(options), m_reporter(reporter)
{
    m_workers.resize(ports.size());
    for (size_t i = 0; i < ports.size(); ++i)
        m_workers[i].port = ports[i];
}

Fleet::~Fleet() = default;

QStringList Fleet::workerArguments(const Worker& worker) const
{
    QStringList arguments{QStringLiteral("update"), m_options.file,
                          QStringLiteral("--port"), worker.port.name + QLatin1Char('=') + worker.port.path,
                          QStringLiteral("--json"),
                          QStringLiteral("--timeout"), QString::number(m_options.timeoutSeconds)};
    if (!m_options.log.isEmpty())
        arguments << QStringLiteral("--log") << QDir(m_options.log).filePath(fileNameFor(worker.port.name));
    return arguments;
}

int Fleet::run()
{
    if (!m_options.log.isEmpty() && !QDir().mkpath(m_options.log)) {
        m_reporter.failed(QStringLiteral("all"), kInternalError,
                          QStringLiteral("cannot make the log folder %1").arg(m_options.log), 0, 0, 0);
        return kInternalError;
    }
    SignalCloser signalPipe([this](int number) { forward(number); });
    const QString program = QCoreApplication::applicationFilePath();
    for (const Worker& worker : m_workers)
        m_reporter.announce(worker.port.name);
    for (Worker& worker : m_workers) {
        worker.process = std::make_unique<QProcess>();
        QProcess* process = worker.process.get();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(process, &QProcess::readyReadStandardOutput, [this, &worker] { readEvents(worker); });
        QObject::connect(process, &QProcess::finished, [this, &worker](int exitCode, QProcess::ExitStatus status) {
            workerEnded(worker, exitCode, status == QProcess::CrashExit);
        });
        QObject::connect(process, &QProcess::errorOccurred, [this, &worker](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                workerEnded(worker, kInternalError, true);
        });
        process->start(program, workerArguments(worker));
    }
    const bool allEnded = std::all_of(m_workers.begin(), m_workers.end(), [](const Worker& w) { return w.finished; });
    if (!allEnded)
        m_loop.exec();
    m_reporter.finish();

    if (m_signal != 0)
        return 128 + m_signal;
    for (const Worker& worker : m_workers) {
        if (worker.code != kCompleted)
            return kNotAllPortsCompleted;
    }
    return kCompleted;
}

void Fleet::readEvents(Worker& worker)
{
    worker.pending += worker.process->readAllStandardOutput();
    qsizetype end = 0;
    while ((end = worker.pending.indexOf('\n')) >= 0) {
        handleEvent(worker, worker.pending.left(end));
        worker.pending.remove(0, end + 1);
    }
}

void Fleet::handleEvent(Worker& worker, const QByteArray& line)
{
    const QJsonObject event = QJsonDocument::fromJson(line).object();
    const QString kind = event.value(QStringLiteral("event")).toString();
    const QString& port = worker.port.name;
    const int lineNumber = event.value(QStringLiteral("line")).toInt();
    const double seconds = event.value(QStringLiteral("seconds")).toDouble();
    if (kind == QLatin1String("started")) {
        worker.lines = event.value(QStringLiteral("lines")).toInt();
        m_reporter.started(port, worker.port.path, worker.lines);
    } else if (kind == QLatin1String("progress")) {
        m_reporter.progress(port, lineNumber, worker.lines, seconds);
    } else if (kind == QLatin1String("resend")) {
        m_reporter.resend(port, lineNumber, event.value(QStringLiteral("cause")).toString());
    } else if (kind == QLatin1String("done")) {
        worker.reported = true;
        m_reporter.done(port, event.value(QStringLiteral("lines")).toInt(), seconds);
    } else if (kind == QLatin1String("failed")) {
        worker.reported = true;
        m_reporter.failed(port, event.value(QStringLiteral("code")).toInt(),
                          event.value(QStringLiteral("reason")).toString(), lineNumber,
                          event.value(QStringLiteral("lines")).toInt(), seconds);
    }
}

void Fleet::workerEnded(Worker& worker, int exitCode, bool crashed)
{
    if (worker.finished)
        return;
    worker.finished = true;
    readEvents(worker);
    worker.code = crashed ? kInternalError : exitCode;
    if (!worker.reported)
        m_reporter.failed(worker.port.name, worker.code,
                          crashed ? QStringLiteral("the worker for this port could not run or crashed")
                                  : QStringLiteral("the worker for this port ended without an outcome"),
                          0, worker.lines, 0);
    for (const Worker& w : m_workers) {
        if (!w.finished)
            return;
    }
    m_loop.quit();
}

void Fleet::forward(int signalNumber)
{
    m_signal = signalNumber;
    for (Worker& worker : m_workers) {
        if (!worker.finished && worker.process->processId() > 0)
            ::kill(static_cast<pid_t>(worker.process->processId()), signalNumber);
    }
}

} // namespace tovrel::cli
