#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

namespace tovrel::e2e {

// One entry of the simulator's record: what the device saw, in the order it saw it.
struct DevsimEntry {
    enum class Kind { Start, Line, Data, Partial, End, Summary };
    Kind kind;
    QByteArray bytes;      // Line: without its CR; Data and Partial: as recorded
    // Line: "ack", "silent", "split:50", "unplug", "repeat", "refused", "lost", "unexpected";
    // Summary: its words after "summary" ("accepted 3 of 3 repeats 2 unexpected 0").
    QString behaviour;
};

// Runs tovrel-devsim on its own link, record and accepted files in a private folder, and waits
// for it to be ready. Fails the test (and throws) when it cannot start. The destructor stops it,
// so no simulator outlives its test. Declare it before the RigDriver that opens its link.
class Devsim {
public:
    static constexpr int kReadyTimeoutMs = 10000;
    static constexpr int kStopTimeoutMs = 10000;

    // options: anything but --link, --record and --accepted, which this adds. link: where the
    // device appears (a device coming back where an earlier one was); its own folder by default.
    explicit Devsim(const QStringList& options = {}, const QString& link = QString());
    ~Devsim();
    Devsim(const Devsim&) = delete;
    Devsim& operator=(const Devsim&) = delete;

    QString link() const { return m_link; }
    qint64 pid() const { return m_process.processId(); }

    // SIGTERM lets it remove its link; SIGKILL leaves a stale one, as a crash would.
    void stop(bool kill);
    // True once it has ended by itself (e.g. --unplug-after-lines), within timeoutMs.
    bool waitForExit(int timeoutMs);

    std::vector<DevsimEntry> record() const;
    // The bytes of the update lines it received, in order, resends included (lost ones not).
    std::vector<QByteArray> receivedLines() const;
    QByteArray accepted() const;
    // Polls the accepted file until it holds at least `bytes` bytes; returns what it holds then.
    QByteArray waitForAccepted(qsizetype bytes, int timeoutMs) const;

    QString standardError() const;

private:
    QTemporaryDir m_dir;
    QString m_link;
    QString m_recordPath;
    QString m_acceptedPath;
    QString m_stderrPath;
    QProcess m_process;
};

} // namespace tovrel::e2e
