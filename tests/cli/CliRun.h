#pragma once

// The real tovrel-utility run as a script would run it: no display, no platform chosen, its
// output read as it comes so a test can time events and signal it mid-update.
#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tovrel::cli_test {

class CliRun {
public:
    static constexpr int kExitTimeoutMs = 60000;

    // Starts `tovrel-utility ARGUMENTS`; portsVariable, when given, is its TOVREL_PORTS, and
    // `environment` adds to (or replaces in) the display-less environment it runs in.
    explicit CliRun(const QStringList& arguments, const std::optional<QString>& portsVariable = std::nullopt,
                    const QProcessEnvironment& environment = QProcessEnvironment());

    // How else the program is started.
    struct Setup {
        std::optional<QString> portsVariable;
        QProcessEnvironment environment;
        QString workingDirectory;
        // When given, `sh -c SHELL TOOL ARGUMENTS...` starts it (so "$0" is the program and "$@"
        // the arguments): for what QProcess cannot give, closed standard streams or an argument
        // that is not valid UTF-8.
        QString shell;
    };
    CliRun(const QStringList& arguments, const Setup& setup);
    ~CliRun();
    CliRun(const CliRun&) = delete;
    CliRun& operator=(const CliRun&) = delete;

    // Waits for a standard-output line that is a JSON object matching `match`; fails the test
    // when none comes. `atMs` gets when it was read, in ms since the start.
    QJsonObject waitForEvent(const std::function<bool(const QJsonObject&)>& match, int timeoutMs,
                             qint64* atMs = nullptr);
    QJsonObject waitForEvent(const QString& name, int timeoutMs, qint64* atMs = nullptr);
    // Waits until standard error holds `text`; false when it did not within timeoutMs.
    bool waitForError(const QByteArray& text, int timeoutMs);
    // The same for standard output.
    bool waitForOutput(const QByteArray& text, int timeoutMs);
    // Waits for the end; the exit code, or -1 (and a failure) when it did not end by itself.
    int waitExit(int timeoutMs = kExitTimeoutMs, qint64* atMs = nullptr);
    void signal(int number);
    qint64 pid() const { return m_process.processId(); }

    QByteArray out() const { return m_out; }
    QByteArray err() const { return m_err; }
    // Every standard-output line read so far, with when it was read (ms since the start).
    const std::vector<std::pair<qint64, QByteArray>>& lines() const { return m_lines; }
    // What it said, for a failure message.
    std::string said() const;

private:
    void take();

    QTemporaryDir m_runtimeDir;
    QProcess m_process;
    QElapsedTimer m_clock;
    QByteArray m_out;
    QByteArray m_err;
    QByteArray m_partial;
    std::vector<std::pair<qint64, QByteArray>> m_lines;
    size_t m_seen = 0;
};

} // namespace tovrel::cli_test
