/*
 * Runs programs for the tests and reports how they ended. runTool waits for a program and collects
 * its exit code and output in a ToolRun, which describe turns into the text of a failure message.
 * handsOverToWindow starts its process itself instead, because it has to watch it through /proc
 * while it is still running. It takes its environment from withoutDisplay, which tests can also
 * pass to runTool.
 */
#include "Tool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace tovrel::test {

namespace {
constexpr int kStopTimeoutMs = 10000;
// Well inside the test's own time-out, so a program that never hands over is reported as such.
constexpr int kHandOverTimeoutMs = 60000;
} // namespace

ToolRun runTool(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ToolRun run;
    // False on a time-out, but also when the program could not be started. Either way err then
    // carries Qt's error text instead of the program's own output.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(kStopTimeoutMs);
        run.err = process.errorString().toLocal8Bit();
        return run;
    }
    // A crash leaves finished false, though its output is still collected.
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
    // The program's output goes in last, because a later arg() would replace any "%4" or the like
    // that the output itself contained.
    return QStringLiteral("%1 %2: %3 exit code %4\n--- stdout\n%5--- stderr\n%6")
        .arg(program, arguments.join(QLatin1Char(' ')),
             run.finished ? QStringLiteral("ended,") : QStringLiteral("did not end by itself,"))
        .arg(run.exitCode)
        .arg(QString::fromLocal8Bit(run.out), QString::fromLocal8Bit(run.err))
        .toStdString();
}

::testing::AssertionResult handsOverToWindow(const QString& program, const QString& window)
{
    QTemporaryDir runtimeDir;
    QProcessEnvironment environment = withoutDisplay();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
    QProcess process;
    process.setProcessEnvironment(environment);
    const QStringList arguments{QStringLiteral("-platform"), QStringLiteral("offscreen")};
    process.start(program, arguments);
    if (!process.waitForStarted(kStopTimeoutMs))
        return ::testing::AssertionFailure() << program.toStdString() << " did not start";
    // An exec keeps the process id, so this one folder shows first the started program and then
    // the window program that replaces it.
    const QString proc = QStringLiteral("/proc/%1/").arg(process.processId());
    const QString expected = QFileInfo(window).canonicalFilePath();
    QString executable;
    QByteArray name;
    QElapsedTimer clock;
    clock.start();
    // Until its executable has changed and the window program has named its process (the kernel
    // names it after the file at the exec, the program renames it as it starts), or it ends; what
    // they were at the last look is the answer.
    while (clock.elapsed() < kHandOverTimeoutMs && process.state() == QProcess::Running) {
        executable = QFileInfo(proc + QStringLiteral("exe")).symLinkTarget();
        QFile comm(proc + QStringLiteral("comm"));
        name = comm.open(QIODevice::ReadOnly) ? comm.readAll() : QByteArray();
        // The kernel keeps 15 characters of a name: a file called tovrel-utility-window starts as
        // "tovrel-utility-", which differs from the awaited name by its final hyphen.
        if (!expected.isEmpty() && executable == expected && name == "tovrel-utility\n")
            break;
        // Paces the loop and also lets QProcess notice an exit; without it state() would go on
        // saying Running.
        process.waitForFinished(20);
    }
    QFile cmdline(proc + QStringLiteral("cmdline"));
    const QByteArray started = cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : QByteArray();
    // Taken before terminate(), as is the command line above, since both are lost once the process
    // ends.
    const bool ran = process.state() == QProcess::Running;
    process.terminate();
    if (!process.waitForFinished(kStopTimeoutMs))
        process.kill();
    const QByteArray said = process.readAllStandardError();

    if (!ran || executable != expected)
        return ::testing::AssertionFailure() << program.toStdString() << " ran " << executable.toStdString()
                                             << ", not " << window.toStdString() << "; it said: " << said.toStdString();
    if (name != "tovrel-utility\n")
        return ::testing::AssertionFailure() << "the window's process is named " << name.toStdString();
    // The kernel ends each argument with a null byte. The first one must still be the started
    // program's path, not the window's, so the arguments have to be handed over unchanged.
    const QByteArray whole = QFile::encodeName(program) + '\0' + arguments.join(QLatin1Char('\0')).toLocal8Bit() + '\0';
    if (started != whole)
        return ::testing::AssertionFailure() << "the window's arguments are " << QString::fromLocal8Bit(started).toStdString();
    return ::testing::AssertionSuccess();
}

} // namespace tovrel::test
