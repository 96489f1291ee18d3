/*
 * Supplies the shared steps of the end-to-end tests: building files to send, driving the rig,
 * judging its state and measuring its process. UpdateSession starts the simulator, writes the
 * file, opens the rig on the simulator's link and waits for the connection; load(), start() and
 * waitComplete() then follow in that order. The state checks compare one JSON snapshot, so they
 * hold for the moment it was taken. Process readings come from Linux /proc by pid, which
 * rigProcessId() finds first. Setup trouble goes to failTest, while the state checks return an
 * AssertionResult for the test to judge.
 */
#include "E2eSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <algorithm>

#include <unistd.h>

namespace tovrel::e2e {

namespace {

// A process that has ended, or a file that cannot be opened, reads as empty; the callers below
// take that as "no such process".
QByteArray readProcFile(qint64 pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The fields of /proc/PID/stat after the command name, which may itself hold spaces; the first
// is field 3 (state).
QList<QByteArray> statFieldsAfterName(qint64 pid)
{
    const QByteArray stat = readProcFile(pid, "stat");
    // The last ')' ends the name even when the name holds one: in "12 (a) b) S 1" the first would
    // cut too early.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    // Skips ") ", so index 0 is field 3 and field n sits at index n - 3.
    return stat.mid(close + 2).trimmed().split(' ');
}

} // namespace

std::vector<QByteArray> hexRecords(int count)
{
    std::vector<QByteArray> records;
    for (int i = 0; i < count; ++i) {
        QByteArray body;
        const int address = i * 16;
        // Byte count 16, the address high byte first, then type 0 for data. Record 17 has address
        // 272, sent as 01 10. The address has 16 bits, so up to 4096 records have distinct ones.
        body.append(char(16)).append(char(address >> 8)).append(char(address & 0xFF)).append(char(0));
        for (int k = 0; k < 16; ++k)
            body.append(char((i * 7 + k * 13) & 0xFF));
        int sum = 0;
        for (const char b : body)
            sum += static_cast<unsigned char>(b);
        // The two's complement of the sum, so that all bytes of a record add up to 0 modulo 256.
        // Record 0 sums to 16 + 1560 = 1576, low byte 0x28, which gives D8. The outer mask turns
        // 0x100 into 0 when the low byte is already 0.
        body.append(char((0x100 - (sum & 0xFF)) & 0xFF));
        records.push_back(':' + body.toHex().toUpper());
    }
    return records;
}

QByteArray joinLines(const std::vector<QByteArray>& lines, const QByteArray& end, bool finalEnd)
{
    QByteArray bytes;
    for (size_t i = 0; i < lines.size(); ++i) {
        bytes += lines[i];
        // Without finalEnd, two lines get one separator between them and none after the second. An
        // empty list gives no bytes either way.
        if (finalEnd || i + 1 < lines.size())
            bytes += end;
    }
    return bytes;
}

std::vector<QByteArray> linesBeforeEndMark(const std::vector<QByteArray>& lines)
{
    std::vector<QByteArray> sent;
    for (const QByteArray& line : lines) {
        // A ';' anywhere in the line ends the list, and that line is left out whole. With no ';'
        // at all, every line is returned.
        if (line.contains(';'))
            break;
        sent.push_back(line);
    }
    return sent;
}

std::vector<QByteArray> firstOf(const std::vector<QByteArray>& lines, size_t count)
{
    // The clamp keeps the end iterator inside the vector, so a count beyond the size returns all
    // lines.
    return {lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines.size()))};
}

QByteArray withCr(const std::vector<QByteArray>& lines)
{
    return joinLines(lines, QByteArray("\r"));
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // QFile buffers its writes, so a full disk may show only at flush(). An existing file is
    // truncated on opening.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        failTest(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

qint64 rigProcessId()
{
    // The rig is started as a child of this process; its argv[0] is the rig's path.
    const QByteArray rigPath = QByteArrayLiteral(TOVREL_RIG_PATH);
    const qint64 self = ::getpid();
    std::vector<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QList<QByteArray> fields = statFieldsAfterName(pid);
        // Index 1 is field 4, the parent's pid. A process that ended since the folder was listed
        // has no fields and is skipped here.
        if (fields.size() < 2 || fields[1].toLongLong() != self)
            continue;
        // The arguments are separated by NUL bytes. An empty cmdline still splits into one empty
        // element, so first() has something to return.
        const QByteArray argv0 = readProcFile(pid, "cmdline").split('\0').first();
        if (argv0 == rigPath)
            found.push_back(pid);
    }
    // Neither none nor several will do: a test with two rigs running at once cannot use this
    // function.
    if (found.size() != 1)
        failTest(QStringLiteral("expected one running tovrel-rig child, found %1").arg(found.size()));
    return found.front();
}

double cpuSeconds(qint64 pid)
{
    const QList<QByteArray> fields = statFieldsAfterName(pid);
    // utime and stime are fields 14 and 15, in clock ticks.
    constexpr int kUtime = 14 - 3;
    constexpr int kStime = 15 - 3;
    // The highest index read is 12, so at least 13 fields must be there before the sum below.
    if (fields.size() <= kStime)
        failTest(QStringLiteral("cannot read the CPU time of process %1").arg(pid));
    const double ticks = static_cast<double>(fields[kUtime].toLongLong() + fields[kStime].toLongLong());
    // At 100 ticks per second, 30 user and 20 system ticks give 0.5 s.
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

qint64 residentKiB(qint64 pid)
{
    const QList<QByteArray> lines = readProcFile(pid, "status").split('\n');
    for (const QByteArray& line : lines) {
        // For "VmRSS:   5120 kB", dropping the six-character label and trimming leaves "5120 kB",
        // whose first word is the number.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    failTest(QStringLiteral("cannot read the resident memory of process %1").arg(pid));
}

QString textOf(const QJsonObject& state, const QString& control)
{
    return RigDriver::control(state, control).value(QStringLiteral("text")).toString();
}

::testing::AssertionResult isLoaded(const QJsonObject& state, const QString& fileName, int rows, int toSend,
                                    bool updateEnabled)
{
    // rows counts the end mark's line too, toSend does not: one record and the end mark give 2 and
    // 1.
    return containsJson(
        state, {{"controls", QJsonObject{{"Listbox1", QJsonObject{{"rows", rows}}},
                                         {"lblFileName", QJsonObject{{"text", "Selected file: " + fileName}}},
                                         {"ProgressBar1", QJsonObject{{"maximum", toSend}}},
                                         {"btnUpdate", QJsonObject{{"enabled", updateEnabled}}}}},
                {"properties", QJsonObject{{"UpdateFileRowCount", toSend}}}});
}

::testing::AssertionResult isStartingUpdate(const QJsonObject& state)
{
    // Holds only until the 2000 ms timer fires, so pass a state taken right after Update was
    // pressed.
    return containsJson(
        state, {{"controls", QJsonObject{{"btnUpdate", QJsonObject{{"enabled", false}}},
                                         {"cmdBrowse", QJsonObject{{"enabled", false}}},
                                         {"ProgressBar1", QJsonObject{{"visible", true}}}}},
                {"properties", QJsonObject{{"FLASHUPDATE", true}, {"SendFileRow", 0}}},
                {"timers", QJsonObject{{"TimerSendFile", QJsonObject{{"enabled", true}, {"period", 2000}}}}}});
}

::testing::AssertionResult isComplete(const QJsonObject& state, int sent)
{
    return containsJson(
        state, {{"controls", QJsonObject{{"lblInfo", QJsonObject{{"text", kUpdateComplete}}},
                                         {"btnUpdate", QJsonObject{{"enabled", false}}},
                                         {"cmdBrowse", QJsonObject{{"enabled", false}}},
                                         {"ProgressBar1", QJsonObject{{"visible", false}, {"value", sent}}}}},
                {"properties", QJsonObject{{"FLASHUPDATE", false}}},
                {"messages", QJsonArray{}}});
}

void waitConnected(RigDriver& rig)
{
    rig.waitUntil(
        [](const QJsonObject& s) {
            // All three must hold in the same snapshot; an enabled Browse matters because loading
            // a file clicks it next.
            return RigDriver::value(s, "serial", "open").toBool() &&
                   textOf(s, "lblInfo") == "Connected to Tovrel on port: " + kDevicePortName &&
                   RigDriver::control(s, "cmdBrowse").value("enabled").toBool();
        },
        10000, QStringLiteral("the connection to the lone port"));
}

QJsonObject waitUpdateComplete(RigDriver& rig, int timeoutMs)
{
    constexpr int kPollMs = 50;
    // Not RigDriver::waitUntil: its failure shows the whole state, and OutString may hold megabytes.
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QJsonObject state = rig.state();
        // Looked at before the deadline, so a completion during the last pause still counts, and a
        // timeout of 0 still gets one look.
        if (textOf(state, "lblInfo") == kUpdateComplete)
            return state;
        // The texts go in through one multi-argument arg() call, so a "%3" inside the label is not
        // taken for a placeholder.
        if (deadline.hasExpired())
            failTest(QStringLiteral("waited %1 ms in vain for the update to complete: lblInfo '%2', "
                                    "FLASHUPDATE %3, SendFileRow %4, port open %5, messages %6")
                         .arg(timeoutMs)
                         .arg(textOf(state, "lblInfo"),
                              QString::fromStdString(jsonText(RigDriver::value(state, "properties", "FLASHUPDATE"))),
                              QString::fromStdString(jsonText(RigDriver::value(state, "properties", "SendFileRow"))),
                              QString::fromStdString(jsonText(RigDriver::value(state, "serial", "open"))),
                              QString::fromStdString(jsonText(state.value("messages")))));
        rig.wait(kPollMs);
    }
}

QJsonObject expectAliveQuietAndClosable(RigDriver& rig)
{
    constexpr int kPromptMs = 5000;
    constexpr int kIdleMs = 2000;
    constexpr double kMostCpuSeconds = 0.5;

    const qint64 pid = rigProcessId();
    // Must be answered within 5 s, and comes before the first CPU reading so that its own cost is
    // not counted as idle use.
    rig.command(QStringLiteral("state"), kPromptMs);
    const double before = cpuSeconds(pid);
    rig.wait(kIdleMs);
    // The limit of 0.5 s is a quarter of one core over the 2 s wait; a spinning loop would use
    // about 2 s.
    const double used = cpuSeconds(pid) - before;
    EXPECT_LT(used, kMostCpuSeconds) << "CPU seconds used in " << kIdleMs << " ms of waiting";

    const QJsonObject state = rig.command(QStringLiteral("state"), kPromptMs);
    EXPECT_EQ(jsonText(state.value("messages")), "[]");
    EXPECT_TRUE(RigDriver::value(state, "window", "visible").toBool());

    // The rig must still answer after its window closes, as the next line asks it for a state.
    // Callers get the earlier state, since this step ends the window's use.
    rig.click(QStringLiteral("btnClose"));
    EXPECT_FALSE(RigDriver::value(rig.state(), "window", "visible").toBool()) << "Close did not close";
    return state;
}

// Members are built in declaration order, so the simulator is running before this body starts.
// They are destroyed in reverse: the rig first, then the simulator, then the folder with the file.
UpdateSession::UpdateSession(const QByteArray& fileBytes, const QStringList& devsimOptions,
                             const QString& fileName)
    : m_fileName(fileName), m_device(devsimOptions)
{
    if (!m_dir.isValid())
        failTest(QStringLiteral("no temporary folder: ") + m_dir.errorString());
    m_filePath = m_dir.filePath(fileName);
    writeFile(m_filePath, fileBytes);

    m_rig.emplace(std::vector<RigPort>{{kDevicePortName, m_device.link()}});
    waitConnected(*m_rig);
}

QJsonObject UpdateSession::load()
{
    // The answer is set before the click, because the click is what opens the file dialog. Call
    // this before start().
    m_rig->answerFile(m_filePath);
    m_rig->expectOk(QStringLiteral("click cmdBrowse"), kLoadTimeoutMs);
    return m_rig->state();
}

QJsonObject UpdateSession::start()
{
    // The state is read straight after the click, while the start delay still holds back the first
    // line, so isStartingUpdate can be checked on it.
    m_rig->click(QStringLiteral("btnUpdate"));
    return m_rig->state();
}

QJsonObject UpdateSession::waitComplete(int timeoutMs)
{
    return waitUpdateComplete(*m_rig, timeoutMs);
}

} // namespace tovrel::e2e
