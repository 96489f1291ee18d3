/*
 * Runs tovrel-utility as a child process and turns its two output streams into text and timed
 * lines that a test can wait on. Nothing is read in the background: output moves from QProcess
 * into the buffers only in take(), which the waiting methods call, so out(), err(), lines() and
 * said() show what the last wait had read. The waits go in slices of 20 ms until their deadline or
 * the program's end.
 */
#include "CliRun.h"

#include "Tool.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QJsonDocument>

#include <csignal>

namespace tovrel::cli_test {

CliRun::CliRun(const QStringList& arguments, const std::optional<QString>& portsVariable,
               const QProcessEnvironment& added)
    : CliRun(arguments, Setup{portsVariable, added, QString(), QString()})
{
}

CliRun::CliRun(const QStringList& arguments, const Setup& setup)
{
    QProcessEnvironment environment = tovrel::test::withoutDisplay();
    environment.insert(setup.environment);
    // Keeps Qt from remarking on a missing runtime folder.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir.path());
    // Put in last, so it wins over a TOVREL_PORTS in the added environment; when not given, that
    // one stays.
    if (setup.portsVariable)
        environment.insert(QStringLiteral("TOVREL_PORTS"), *setup.portsVariable);
    m_process.setProcessEnvironment(environment);
    if (!setup.workingDirectory.isEmpty())
        m_process.setWorkingDirectory(setup.workingDirectory);
    m_clock.start();
    if (setup.shell.isEmpty())
        m_process.start(QStringLiteral(TOVREL_UTILITY_PATH), arguments);
    else
        m_process.start(QStringLiteral("sh"),
                        QStringList{QStringLiteral("-c"), setup.shell, QStringLiteral(TOVREL_UTILITY_PATH)} + arguments);
    if (!m_process.waitForStarted(10000))
        ADD_FAILURE() << "tovrel-utility did not start: " << m_process.errorString().toStdString();
}

CliRun::~CliRun()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Ended as a person would end it, so it closes its port and leaves no lock behind.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

// A line goes into m_lines only once its newline is read: "ab", a newline and "cd" add ab and
// leave cd in m_partial for the next read. The time kept is that of the reading, not of the
// writing.
void CliRun::take()
{
    m_err += m_process.readAllStandardError();
    const QByteArray bytes = m_process.readAllStandardOutput();
    m_out += bytes;
    m_partial += bytes;
    qsizetype end = 0;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        m_lines.emplace_back(m_clock.elapsed(), m_partial.left(end));
        m_partial.remove(0, end + 1);
    }
}

// m_seen stays between calls, so lines passed over or matched are not looked at again: ask for
// events in the order they come. A line that is not a JSON object parses to an empty one and is
// skipped.
QJsonObject CliRun::waitForEvent(const std::function<bool(const QJsonObject&)>& match, int timeoutMs, qint64* atMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        take();
        for (; m_seen < m_lines.size(); ++m_seen) {
            const QJsonObject event = QJsonDocument::fromJson(m_lines[m_seen].second).object();
            if (!event.isEmpty() && match(event)) {
                if (atMs)
                    *atMs = m_lines[m_seen].first;
                ++m_seen;
                return event;
            }
        }
        // Looked at only after the scan, so the last lines of a program that has ended are still
        // matched, even with a timeout of 0.
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            break;
        m_process.waitForReadyRead(20);
    }
    ADD_FAILURE() << "no such event within " << timeoutMs << " ms\n" << said();
    return {};
}

QJsonObject CliRun::waitForEvent(const QString& name, int timeoutMs, qint64* atMs)
{
    return waitForEvent([&name](const QJsonObject& e) { return e.value(QStringLiteral("event")).toString() == name; },
                        timeoutMs, atMs);
}

bool CliRun::waitForError(const QByteArray& text, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (take(); !m_err.contains(text); take()) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return false;
        // Wakes early only for standard output, the channel QProcess reads by default; error text
        // is found at the next slice.
        m_process.waitForReadyRead(20);
    }
    return true;
}

bool CliRun::waitForOutput(const QByteArray& text, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (take(); !m_out.contains(text); take()) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return false;
        m_process.waitForReadyRead(20);
    }
    return true;
}

int CliRun::waitExit(int timeoutMs, qint64* atMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
        m_process.waitForFinished(20);
    if (atMs)
        *atMs = m_clock.elapsed();
    // Fetches what came while waiting for the end; lines first read here bear a time after the
    // exit.
    take();
    // A program killed by a signal it did not handle also ends here, as -1.
    if (m_process.state() != QProcess::NotRunning || m_process.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "tovrel-utility did not end by itself within " << timeoutMs << " ms\n" << said();
        return -1;
    }
    return m_process.exitCode();
}

void CliRun::signal(int number)
{
    // A run that has ended has no id: kill(0) would signal this test's own process group.
    const qint64 pid = m_process.processId();
    if (pid <= 0)
        ADD_FAILURE() << "signal " << number << " for a run that has already ended";
    if (pid > 0)
        ::kill(static_cast<pid_t>(pid), number);
}

std::string CliRun::said() const
{
    return ("--- stdout\n" + m_out + "--- stderr\n" + m_err).toStdString();
}

} // namespace tovrel::cli_test
