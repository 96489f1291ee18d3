// Updating the simulated device from a file: what reaches it, line by line, and how the window
// ends the update, for well-behaved and misbehaving devices.
#include "Devsim.h"
#include "E2eSupport.h"
#include "RigDriver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <functional>
#include <vector>

#include <sys/stat.h>

namespace tovrel::e2e {
namespace {

// The 2 s start delay, resends after 1 s of silence, and a loaded machine.
constexpr int kCompleteTimeoutMs = 30000;
constexpr int kLateAnswerTimeoutMs = 5000;

int countWithoutSemicolon(const std::vector<QByteArray>& lines)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [](const QByteArray& l) { return !l.contains(';'); }));
}

std::vector<QByteArray> concat(std::vector<QByteArray> a, const std::vector<QByteArray>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The accepted file split back into its lines (each ends with CR; the lines hold none).
std::vector<QByteArray> acceptedLines(const QByteArray& accepted)
{
    QList<QByteArray> parts = accepted.split('\r');
    if (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    return {parts.begin(), parts.end()};
}

// The received lines with back-to-back repeats (resends) folded into one.
std::vector<QByteArray> withoutRepeats(std::vector<QByteArray> lines)
{
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

std::vector<QByteArray> pick(const std::vector<QByteArray>& lines, const std::vector<int>& indexes)
{
    std::vector<QByteArray> picked;
    for (const int i : indexes)
        picked.push_back(lines[static_cast<size_t>(i)]);
    return picked;
}

// ---------------------------------------------------------------------------------------------

struct FileCase {
    const char* label;
    std::vector<QByteArray> lines;
    QByteArray lineEnd;
    bool finalLineEnd;
};

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.label;
}

class UpdateFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(UpdateFile, EveryLineBeforeTheEndMarkReachesTheDeviceOnceInOrder)
{
    const FileCase& c = GetParam();
    const std::vector<QByteArray> sent = linesBeforeEndMark(c.lines);
    const int toSend = countWithoutSemicolon(c.lines);
    UpdateSession session(joinLines(c.lines, c.lineEnd, c.finalLineEnd), {});

    EXPECT_TRUE(isLoaded(session.load(), session.fileName(), static_cast<int>(c.lines.size()), toSend, true));
    EXPECT_TRUE(isStartingUpdate(session.start()));
    const QJsonObject done = session.waitComplete(kCompleteTimeoutMs);
    EXPECT_TRUE(isComplete(done, static_cast<int>(sent.size())));

    const QByteArray expected = withCr(sent);
    EXPECT_EQ(session.device().waitForAccepted(expected.size(), kLateAnswerTimeoutMs), expected);

    // One start command, first; then each line once, answered plainly (no resend was needed).
    const std::vector<DevsimEntry> record = session.device().record();
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record.front().kind, DevsimEntry::Kind::Start);
    std::vector<QByteArray> received;
    for (size_t i = 1; i < record.size(); ++i) {
        EXPECT_EQ(record[i].kind, DevsimEntry::Kind::Line) << "record entry " << i;
        EXPECT_EQ(record[i].behaviour.toStdString(), "ack") << "record entry " << i;
        received.push_back(record[i].bytes);
    }
    EXPECT_EQ(received, sent);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UpdateFile,
    ::testing::Values(
        // Lines after the end mark, with and without ';', must never go out. Other line ends and
        // a file without an end mark are the file's and the session's tables.
        FileCase{"CrLfWithEndMark", concat(hexRecords(300), {kEndMark, ":0400000500000000F7", "after;end"}),
                 "\r\n", true}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.label; });

// ---------------------------------------------------------------------------------------------

// A misbehaving device. Throughout, "nothing lost" means at least: every line before the end
// mark reached the device, in file order, and all of them had reached it by the time the window
// reported completion; and the device accepted every one of them and nothing else.
struct FaultCase {
    const char* label;
    const char* script;
    // Which file lines the device receives, in order (a repeat is a resend).
    std::vector<int> received;
    // Which lines the device accepts, in this order.
    std::vector<int> accepted;
    const char* nothingLost;   // what the row adds to the above
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.label;
}

class DeviceFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DeviceFault, NothingIsLost)
{
    const FaultCase& c = GetParam();
    SCOPED_TRACE(c.nothingLost);
    const std::vector<QByteArray> lines = concat(hexRecords(5), {kEndMark, hexRecords(6).back()});
    const std::vector<QByteArray> sent = linesBeforeEndMark(lines);
    UpdateSession session(joinLines(lines, "\r\n"), {"--script", c.script});

    EXPECT_TRUE(isLoaded(session.load(), session.fileName(), static_cast<int>(lines.size()),
                         countWithoutSemicolon(lines), true));
    session.start();
    const QJsonObject done = session.waitComplete(kCompleteTimeoutMs);
    // Every line had reached the device when the window called the update complete.
    EXPECT_EQ(withoutRepeats(session.device().receivedLines()), sent);
    EXPECT_TRUE(isComplete(done, static_cast<int>(sent.size())));

    const std::vector<QByteArray> wantAccepted = pick(sent, c.accepted);
    const QByteArray accepted =
        session.device().waitForAccepted(withCr(wantAccepted).size(), kLateAnswerTimeoutMs);
    EXPECT_EQ(acceptedLines(accepted), wantAccepted);
    EXPECT_EQ(session.device().receivedLines(), pick(sent, c.received));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DeviceFault,
    ::testing::Values(
        // In real time against the simulator: its second of silence, the resend, and the answers
        // after it. Refusals, answers in pieces, bytes before the ACK and an XON before its ACK
        // are the session's tests on the virtual clock.
        FaultCase{"SilentOnce", "ack,silent", {0, 1, 1, 2, 3, 4}, {0, 1, 2, 3, 4},
                  "line 2 is resent after the second of silence; the device accepts each line once, in order"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.label; });

// The second ACK XON for line 2 is taken for line 3, whose own answer comes 200 ms later: one
// answer more than the lines sent. The window never says complete then; it says the update is not
// complete, and Update is there to do it again.
TEST(DeviceAnswersALineTwice, TheWindowSaysTheUpdateIsNotCompleteAndOffersItAgain)
{
    const std::vector<QByteArray> lines = concat(hexRecords(5), {kEndMark});
    UpdateSession session(joinLines(lines, "\r\n"), {"--script", "ack,double,delay:200"});
    session.load();
    session.start();
    RigDriver& rig = session.rig();
    rig.waitUntil([](const QJsonObject& s) { return !RigDriver::value(s, "properties", "FLASHUPDATE").toBool(); },
                  kCompleteTimeoutMs, QStringLiteral("the update to end"));
    const QJsonObject state = rig.state();
    const QString info = textOf(state, "lblInfo");
    EXPECT_TRUE(info.startsWith(QLatin1String("Update not complete: the device on ")) &&
                info.endsWith(QLatin1String("so an answer may have been taken for the wrong line. The device needs "
                                            "the update again: press Update.")))
        << info.toStdString();
    EXPECT_TRUE(containsJson(state, {{"controls", QJsonObject{{"btnUpdate", QJsonObject{{"enabled", true}}}}}}));
}

// ---------------------------------------------------------------------------------------------

struct Unreadable {
    const char* label;
    // Makes the path in the folder; returns it.
    std::function<QString(const QDir& dir)> make;
};

void PrintTo(const Unreadable& u, std::ostream* os)
{
    *os << u.label;
}

class UnreadableFile : public ::testing::TestWithParam<Unreadable> {};

TEST_P(UnreadableFile, EmptiesTheListDisablesUpdateAndSaysWhy)
{
    const std::vector<QByteArray> lines = concat(hexRecords(3), {kEndMark});
    UpdateSession session(joinLines(lines, "\r\n"), {});
    const int rows = static_cast<int>(lines.size());
    // A good file first, so that emptying the list and disabling Update can be seen.
    ASSERT_TRUE(isLoaded(session.load(), session.fileName(), rows, 3, true));

    const QString path = GetParam().make(QFileInfo(session.filePath()).dir());
    ASSERT_FALSE(path.isEmpty());
    const QString name = QFileInfo(path).fileName();

    // A pipe without a writer or an endless device would hold the window here for good: the
    // click would never be answered.
    RigDriver& rig = session.rig();
    rig.answerFile(path);
    rig.click("cmdBrowse");
    const QJsonObject state = rig.state();
    EXPECT_TRUE(textOf(state, "lblFileName").startsWith("Could not read " + name + ": "))
        << textOf(state, "lblFileName").toStdString();
    EXPECT_TRUE(containsJson(state, {{"controls", QJsonObject{{"Listbox1", QJsonObject{{"rows", 0}}},
                                                              {"btnUpdate", QJsonObject{{"enabled", false}}}}},
                                     {"properties", QJsonObject{{"UpdateFileRowCount", 0}}},
                                     {"messages", QJsonArray{}}}));
    EXPECT_LT(residentKiB(rigProcessId()), kMostResidentKiB);

    // Still fine: the good file loads again.
    EXPECT_TRUE(isLoaded(session.load(), session.fileName(), rows, 3, true));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnreadableFile,
    ::testing::Values(Unreadable{"Folder",
                                 [](const QDir& dir) {
                                     return dir.mkdir(QStringLiteral("folder.HEX"))
                                                ? dir.filePath(QStringLiteral("folder.HEX"))
                                                : QString();
                                 }},
                      Unreadable{"Vanished",
                                 [](const QDir& dir) {
                                     const QString path = dir.filePath(QStringLiteral("gone.HEX"));
                                     writeFile(path, "gone\r\n");
                                     return QFile::remove(path) ? path : QString();
                                 }},
                      Unreadable{"FifoWithoutWriter",
                                 [](const QDir& dir) {
                                     const QString path = dir.filePath(QStringLiteral("pipe.HEX"));
                                     return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path
                                                                                                      : QString();
                                 }},
                      Unreadable{"DevZero", [](const QDir&) { return QStringLiteral("/dev/zero"); }},
                      Unreadable{"DevUrandom", [](const QDir&) { return QStringLiteral("/dev/urandom"); }}),
    [](const ::testing::TestParamInfo<Unreadable>& info) { return info.param.label; });

} // namespace
} // namespace tovrel::e2e
