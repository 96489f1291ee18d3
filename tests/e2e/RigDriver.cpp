/*
 * Runs the rig as a child process and exchanges text with it: one command line goes to its stdin,
 * one JSON object comes back on its stdout. The exchange is done in command, on which expectOk and
 * state are built, and waitUntil alternates state with short waits. Commands and replies must
 * strictly alternate, since a stray line would be taken for the answer to the next command. The
 * rig's stderr goes to a file of its own, so that a failure can quote it without mixing it with
 * the replies. A failure is recorded in the test and then thrown as RigStopped.
 */
#include "RigDriver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/types.h>

namespace tovrel::e2e {

namespace {

// Walks the members of expected only, so extra ones in actual go unnoticed. Expecting
// {"serial":{"open":true}} of {"serial":{"open":false,"port":"A"}} gives one line: "serial.open:
// is false, expected true".
void jsonDifferences(const QJsonValue& actual, const QJsonValue& expected, const QString& path,
                     QStringList* differences)
{
    if (expected.isObject() && actual.isObject()) {
        const QJsonObject want = expected.toObject();
        const QJsonObject have = actual.toObject();
        for (auto it = want.begin(); it != want.end(); ++it) {
            const QString memberPath = path.isEmpty() ? it.key() : path + QLatin1Char('.') + it.key();
            if (!have.contains(it.key()))
                differences->append(memberPath + QStringLiteral(": missing, expected ") +
                                    QString::fromStdString(jsonText(it.value())));
            else
                jsonDifferences(have.value(it.key()), it.value(), memberPath, differences);
        }
        return;
    }
    // Also reached when only one side is an object, which is then reported as a plain mismatch.
    if (actual != expected)
        differences->append(QStringLiteral("%1: is %2, expected %3")
                                .arg(path.isEmpty() ? QStringLiteral("(top)") : path,
                                     QString::fromStdString(jsonText(actual)),
                                     QString::fromStdString(jsonText(expected))));
}

} // namespace

void failTest(const QString& what)
{
    // ADD_FAILURE only records. The throw ends the test, even from helpers that return a value,
    // where a fatal assertion would not compile.
    ADD_FAILURE() << what.toStdString();
    throw RigStopped("the test was stopped by the failure reported above");
}

std::string jsonText(const QJsonValue& value)
{
    // A QJsonDocument can hold only an object or an array at its top, hence the separate cases.
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact).toStdString();
    // A lone value is written as the one element of an array, without the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // For true, wrapped is "[true]", 6 characters long, and mid(1, 4) leaves "true".
    return wrapped.mid(1, wrapped.size() - 2).toStdString();
}

::testing::AssertionResult containsJson(const QJsonObject& actual, const QJsonObject& expected)
{
    QStringList differences;
    jsonDifferences(actual, expected, QString(), &differences);
    if (differences.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differences.join(QLatin1Char('\n')).toStdString();
}

RigDriver::RigDriver(const std::vector<RigPort>& ports, const QStringList& extraArguments)
{
    // The temporary file has a name only once it is open, and the process needs that name below.
    if (!m_stderr.open())
        failTest(QStringLiteral("cannot make a file for the rig's stderr: ") + m_stderr.errorString());
    m_process.setStandardErrorFile(m_stderr.fileName());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A runtime folder that the environment already names is kept; the private one only fills the
    // gap.
    if (!environment.contains(QStringLiteral("XDG_RUNTIME_DIR")) && m_runtimeDir.isValid())
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir.path());
    m_process.setProcessEnvironment(environment);

    QStringList arguments;
    // The order of the list is the order of the arguments, each pair reading like "--port
    // ttyS9=/dev/pts/4".
    for (const RigPort& port : ports)
        arguments << QStringLiteral("--port") << port.name + QLatin1Char('=') + port.path;
    arguments << extraArguments;

    m_process.start(QStringLiteral(TOVREL_RIG_PATH), arguments);
    if (!m_process.waitForStarted(kReplyTimeoutMs))
        fail(QStringLiteral("cannot start %1: %2").arg(QStringLiteral(TOVREL_RIG_PATH), m_process.errorString()));
}

RigDriver::~RigDriver()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Written directly rather than through command, which may throw, and a destructor must not.
    m_process.write("quit\n");
    if (!m_process.waitForFinished(kShutdownTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(kShutdownTimeoutMs);
    }
}

QString RigDriver::standardError() const
{
    // Opens the file afresh and reads from its start, so it can be called repeatedly, also after
    // the rig has ended. A file that cannot be opened looks the same as one without output.
    QFile file(m_stderr.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void RigDriver::fail(const QString& what) const
{
    QString stderrText = standardError();
    if (stderrText.isEmpty())
        stderrText = QStringLiteral("(empty)\n");
    failTest(what + QStringLiteral("\n--- tovrel-rig stderr ---\n") + stderrText + QStringLiteral("---"));
}

QByteArray RigDriver::readReplyLine(const QString& line, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Buffered output is looked at before the process state, so the answer to "quit" still counts
    // when the rig has already ended.
    while (!m_process.canReadLine()) {
        if (m_process.state() == QProcess::NotRunning)
            fail(QStringLiteral("the rig ended (exit code %1) before it answered '%2'")
                     .arg(m_process.exitCode())
                     .arg(line));
        if (deadline.hasExpired())
            fail(QStringLiteral("no answer to '%1' within %2 ms").arg(line).arg(timeoutMs));
        // Waits in slices of at most 100 ms, so that both the end of the process and the deadline
        // are checked again soon.
        m_process.waitForReadyRead(static_cast<int>(qMin<qint64>(deadline.remainingTime(), 100)));
    }
    QByteArray reply = m_process.readLine();
    if (reply.endsWith('\n'))
        reply.chop(1);
    return reply;
}

QJsonObject RigDriver::command(const QString& line, int timeoutMs)
{
    // Every line on stdout answers a command; anything waiting now was never asked for.
    if (m_process.bytesAvailable() > 0)
        fail(QStringLiteral("the rig wrote to stdout unasked: ") + QString::fromUtf8(m_process.readAll()));
    if (m_process.state() != QProcess::Running)
        fail(QStringLiteral("the rig is not running, cannot send '%1'").arg(line));

    // The newline ends the command, so line must not contain one itself.
    m_process.write(line.toUtf8() + '\n');
    const QByteArray reply = readReplyLine(line, timeoutMs);

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(reply, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        fail(QStringLiteral("the answer to '%1' is no JSON object (%2): %3")
                 .arg(line, error.errorString(), QString::fromUtf8(reply)));
    // Catches a second line that is already here; one that comes later is caught at the start of
    // the next command.
    if (m_process.canReadLine())
        fail(QStringLiteral("more than one line answered '%1'; the next: %2")
                 .arg(line, QString::fromUtf8(m_process.peek(200))));
    return document.object();
}

void RigDriver::expectOk(const QString& line, int timeoutMs)
{
    const QJsonObject reply = command(line, timeoutMs);
    // The whole object must match: a reply such as {"ok":true,"queued":0} fails here and has to be
    // read with command.
    if (reply != QJsonObject{{QStringLiteral("ok"), true}})
        fail(QStringLiteral("'%1' was answered %2").arg(line, QString::fromStdString(jsonText(reply))));
}

QJsonObject RigDriver::state()
{
    const QJsonObject state = command(QStringLiteral("state"));
    // An error reply is a JSON object too and passes command, so the missing controls are what
    // gives it away.
    if (!state.contains(QStringLiteral("controls")))
        fail(QStringLiteral("'state' was answered without controls: ") + QString::fromStdString(jsonText(state)));
    return state;
}

QJsonObject RigDriver::waitUntil(const std::function<bool(const QJsonObject&)>& done, int timeoutMs,
                                 const QString& what)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QJsonObject current = state();
        // Tested before the deadline, so the condition is checked at least once, even with a
        // timeout of 0, and a state that arrives late may still pass.
        if (done(current))
            return current;
        if (deadline.hasExpired())
            fail(QStringLiteral("waited %1 ms in vain for %2; last state: %3")
                     .arg(timeoutMs)
                     .arg(what.isEmpty() ? QStringLiteral("the condition") : what,
                          QString::fromStdString(jsonText(current))));
        // The rig does the waiting, with its event loop running, so the window can move on between
        // two polls.
        wait(kPollIntervalMs);
    }
}

int RigDriver::waitForExit(const QString& how)
{
    if (!m_process.waitForFinished(kShutdownTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(kShutdownTimeoutMs);
        fail(QStringLiteral("the rig did not end after %1 and was killed").arg(how));
    }
    // A process ended by a signal counts as crashed, so signal() passes only if the rig catches
    // the signal and exits by itself.
    if (m_process.exitStatus() != QProcess::NormalExit)
        fail(QStringLiteral("the rig crashed after ") + how);
    return m_process.exitCode();
}

int RigDriver::quit()
{
    // The rig must acknowledge the command before it goes, unlike when it is ended by a signal or
    // by closing its input.
    expectOk(QStringLiteral("quit"));
    return waitForExit(QStringLiteral("'quit'"));
}

int RigDriver::signal(int number)
{
    ::kill(static_cast<pid_t>(m_process.processId()), number);
    return waitForExit(QStringLiteral("signal %1").arg(number));
}

int RigDriver::closeInput()
{
    m_process.closeWriteChannel();
    return waitForExit(QStringLiteral("its input closed"));
}

QJsonObject RigDriver::control(const QJsonObject& state, const QString& name)
{
    // An unknown name gives an empty object, whose "enabled" reads as false, so a misspelt control
    // can satisfy a check that it is disabled.
    return state.value(QStringLiteral("controls")).toObject().value(name).toObject();
}

QJsonValue RigDriver::value(const QJsonObject& state, const QString& section, const QString& key)
{
    return state.value(section).toObject().value(key);
}

} // namespace tovrel::e2e
