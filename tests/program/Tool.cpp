/*
 * Runs a program as a child process and gathers how it ended, its exit code and its two output
 * streams. The call blocks until the child ends or the time runs out, and describe turns the
 * result into one text for a failure message.
 */
#include "Tool.h"

#include <QProcess>

namespace tovrel::test {

namespace {
constexpr int kStopTimeoutMs = 10000;
} // namespace

ToolRun runTool(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ToolRun run;
    // A program that could not be started ends up here too: finished stays false, exitCode stays
    // -1, and err holds QProcess's own error text instead of the program's stderr.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(kStopTimeoutMs);
        run.err = process.errorString().toLocal8Bit();
        return run;
    }
    // A crash also ends the wait, so only a normal exit counts as finished.
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

std::string describe(const QString& program, const QStringList& arguments, const ToolRun& run)
{
    // Both outputs go in through one arg call, so a "%6" inside stdout is not taken for the place
    // of stderr.
    return QStringLiteral("%1 %2: %3 exit code %4\n--- stdout\n%5--- stderr\n%6")
        .arg(program, arguments.join(QLatin1Char(' ')),
             run.finished ? QStringLiteral("ended,") : QStringLiteral("did not end by itself,"))
        .arg(run.exitCode)
        .arg(QString::fromLocal8Bit(run.out), QString::fromLocal8Bit(run.err))
        .toStdString();
}

} // namespace tovrel::test
