#pragma once

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <functional>
#include <stdexcept>
#include <vector>

namespace tovrel::e2e {

// Thrown after a driver failure has been recorded, to end the test there instead of letting it
// run on into a cascade of timeouts.
class RigStopped : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Records a test failure and ends the test (see RigStopped).
[[noreturn]] void failTest(const QString& what);

// One entry of the rig's port list: Name is what the pop-up shows, Path what gets opened.
struct RigPort {
    QString name;
    QString path;
};

// Runs tovrel-rig (the utility's window on the real Qt services, offscreen) and talks to it
// line by line. Each helper waits for the rig's one-line reply; anything unexpected fails the
// test with the rig's stderr attached. The destructor quits the rig, or kills it if it hangs.
//
//     PtyPair device;
//     RigDriver rig({{"usbserial-A1", device.path()}});
//     rig.waitUntil([](const QJsonObject& s) { return s["serial"]["open"].toBool(); }, 5000);
//     rig.click("cmdBrowse");
class RigDriver {
public:
    static constexpr int kReplyTimeoutMs = 30000;
    static constexpr int kPollIntervalMs = 20;
    static constexpr int kShutdownTimeoutMs = 10000;

    explicit RigDriver(const std::vector<RigPort>& ports = {}, const QStringList& extraArguments = {});
    ~RigDriver();
    RigDriver(const RigDriver&) = delete;
    RigDriver& operator=(const RigDriver&) = delete;

    // Sends one line and returns the one JSON object that answers it, whatever it says.
    QJsonObject command(const QString& line, int timeoutMs = kReplyTimeoutMs);
    // Sends one line and fails the test unless the rig answers {"ok":true}.
    void expectOk(const QString& line, int timeoutMs = kReplyTimeoutMs);

    QJsonObject state();
    void click(const QString& button) { expectOk(QStringLiteral("click ") + button); }
    void pick(int row) { expectOk(QStringLiteral("pick %1").arg(row)); }
    // The next file dialog answers this path.
    void answerFile(const QString& path) { expectOk(QStringLiteral("file ") + path); }
    void cancelNextFile() { expectOk(QStringLiteral("file")); }
    // Tab, Backtab, Return or Escape, to the focused control.
    void key(const QString& name) { expectOk(QStringLiteral("key ") + name); }
    // Lets the rig's event loop run for ms milliseconds.
    void wait(int ms) { expectOk(QStringLiteral("wait %1").arg(ms), ms + kReplyTimeoutMs); }
    void close() { expectOk(QStringLiteral("close")); }

    // Polls the state until done() holds and returns that state; fails the test after timeoutMs,
    // naming what was awaited and showing the last state.
    QJsonObject waitUntil(const std::function<bool(const QJsonObject& state)>& done, int timeoutMs,
                          const QString& what = QString());

    // Ends the rig with `quit`, or by closing its input; returns its exit code.
    int quit();
    int closeInput();
    // Sends the signal to the rig and returns its exit code once it has ended.
    int signal(int number);
    qint64 processId() const { return m_process.processId(); }

    QString standardError() const;
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    // Shortcuts into a state: one control, or one member of a section ("serial", "open").
    static QJsonObject control(const QJsonObject& state, const QString& name);
    static QJsonValue value(const QJsonObject& state, const QString& section, const QString& key);

private:
    [[noreturn]] void fail(const QString& what) const;
    QByteArray readReplyLine(const QString& line, int timeoutMs);
    int waitForExit(const QString& how);

    QTemporaryDir m_runtimeDir;
    QTemporaryFile m_stderr;
    QProcess m_process;
};

// Passes when every member of expected is in actual with the same value; objects inside are
// compared the same way (actual may hold more), arrays and plain values exactly. Lists every
// difference by its path, e.g. `EXPECT_TRUE(containsJson(state, {{"serial", {{"open", true}}}}))`.
::testing::AssertionResult containsJson(const QJsonObject& actual, const QJsonObject& expected);

// Compact JSON text, for messages.
std::string jsonText(const QJsonValue& value);

} // namespace tovrel::e2e
