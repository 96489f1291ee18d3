/*
 * Builds the firmware files the tests send, judges a simulator's record of a run, and looks at
 * processes through /proc. A Firmware writes the same bytes to two files, and expecting() points
 * the simulator at the second, so the program and its judge never read the same file. The process
 * helpers all rest on readProc(), where a process that has gone reads as empty rather than as an
 * error.
 */
#include "CliSupport.h"

#include "E2eSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

namespace tovrel::cli_test {

namespace {

QByteArray readProc(qint64 pid, const char* name)
{
    QFile file(QStringLiteral("/proc/") + QString::number(pid) + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The fields of /proc/PID/stat after the command name (which may hold spaces): state, ppid, ...
QList<QByteArray> statFields(qint64 pid)
{
    const QByteArray stat = readProc(pid, "stat");
    // The last ')' is the one that ends the name, since a name may hold ')' itself: "7 (a) b) S 1"
    // gives "S", "1". The 2 added below skips the bracket and the space after it.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    return stat.mid(close + 2).trimmed().split(' ');
}

} // namespace

Firmware::Firmware(int count, const QString& name)
{
    lines = e2e::hexRecords(count);
    // The end mark goes into this copy only, so `lines` holds just the `count` records.
    std::vector<QByteArray> all = lines;
    all.push_back(e2e::kEndMark);
    bytes = e2e::joinLines(all, "\r\n");
    path = dir.filePath(name);
    expectedPath = dir.filePath(QStringLiteral("expected.txt"));
    e2e::writeFile(path, bytes);
    e2e::writeFile(expectedPath, bytes);
}

QStringList expecting(const Firmware& firmware, const QStringList& options)
{
    return QStringList{QStringLiteral("--expect"), firmware.expectedPath} + options;
}

QString portFor(const QString& name, const e2e::Devsim& device)
{
    return name + QLatin1Char('=') + device.link();
}

::testing::AssertionResult everyLineOnceInOrder(e2e::Devsim& device, int lines, const QString& behaviour)
{
    device.stop(false);
    int starts = 0;
    int received = 0;
    QString summary;
    QStringList odd;
    for (const e2e::DevsimEntry& entry : device.record()) {
        switch (entry.kind) {
        case e2e::DevsimEntry::Kind::Start:
            ++starts;
            break;
        case e2e::DevsimEntry::Kind::Line:
            ++received;
            // A line answered otherwise still counts as received, so a resend shows both in the
            // count and among the odd lines.
            if (entry.behaviour != behaviour)
                odd << entry.behaviour + QLatin1Char(' ') + QString::fromLatin1(entry.bytes);
            break;
        case e2e::DevsimEntry::Kind::Summary:
            summary = entry.behaviour;
            break;
        default:
            odd << QStringLiteral("an entry other than a line");
            break;
        }
    }
    // Both %1 take the same number: for 60 lines, "accepted 60 of 60 repeats 0 unexpected 0".
    const QString whole = QStringLiteral("accepted %1 of %1 repeats 0 unexpected 0").arg(lines);
    if (starts == 1 && received == lines && summary == whole && odd.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << starts << " start commands, " << received << " lines received, summary '"
                                         << summary.toStdString() << "' (wanted '" << whole.toStdString() << "')"
                                         << (odd.isEmpty() ? "" : ", odd lines: ")
                                         << odd.mid(0, 5).join(QStringLiteral("; ")).toStdString();
}

QByteArray readUntilQuiet(e2e::PtyPair& terminal, int quietMs)
{
    QByteArray shown;
    // The quiet time starts afresh with each piece, so it bounds one wait and not the whole read.
    for (QByteArray piece; !(piece = terminal.read(quietMs, 1)).isEmpty();)
        shown += piece;
    return shown;
}

std::vector<qint64> childrenOf(qint64 pid)
{
    std::vector<qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 candidate = entry.toLongLong(&number);
        if (!number)
            continue;
        const QList<QByteArray> fields = statFields(candidate);
        // A process that ended since the listing has no fields, so the size is checked before the
        // parent is read.
        if (fields.size() > 1 && fields[1].toLongLong() == pid && fields[0] != "Z")
            children.push_back(candidate);
    }
    return children;
}

QByteArray commandLineOf(qint64 pid)
{
    QByteArray words = readProc(pid, "cmdline");
    // Each argument ends with a NUL; the last is dropped so that no trailing space is left.
    if (words.endsWith('\0'))
        words.chop(1);
    return words.replace('\0', ' ');
}

char stateOf(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return fields.isEmpty() || fields[0].isEmpty() ? 0 : fields[0][0];
}

bool waitGone(qint64 pid, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Looked at before the deadline, so even a timeout of 0 checks once.
        const char state = stateOf(pid);
        if (state == 0 || state == 'Z')
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
}

} // namespace tovrel::cli_test
