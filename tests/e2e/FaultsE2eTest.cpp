// Hostile conditions around an update: the device pulled out or flooding, huge and binary files,
// and file names that look like markup.
#include "Devsim.h"
#include "E2eSupport.h"
#include "PtyPair.h"
#include "RigDriver.h"

#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

namespace tovrel::e2e {
namespace {

constexpr int kCompleteTimeoutMs = 30000;
constexpr int kLateAnswerTimeoutMs = 10000;
// "Responsive": each state within this, even while the device floods the line.
constexpr int kPromptMs = 5000;

TEST(DeviceUnpluggedMidUpdate, TheWindowStaysAliveQuietAndClosable)
{
    // Nothing lost: the lines the device received before it went are the file's first three, in
    // order, none twice; it accepted the two it answered; and the window never calls the update
    // complete.
    std::vector<QByteArray> lines = hexRecords(6);
    lines.push_back(kEndMark);
    UpdateSession session(joinLines(lines, "\r\n"), {"--unplug-after-lines", "3"});
    session.load();
    session.start();
    ASSERT_TRUE(session.device().waitForExit(kCompleteTimeoutMs)) << "the device never received line 3";

    EXPECT_EQ(session.device().receivedLines(), firstOf(lines, 3));
    EXPECT_EQ(session.device().accepted(), withCr(firstOf(lines, 2)));
    const QJsonObject after = expectAliveQuietAndClosable(session.rig());
    EXPECT_NE(textOf(after, "lblInfo"), kUpdateComplete);
}

TEST(DeviceReadsSlowly, ALineStillGoingOutWhenItsSecondIsUpKeepsThePort)
{
    // The test is the device and reads nothing until the line's second of silence is over, so a
    // 1 MiB line is still backed up in the window when the resend comes due, as it would be on a
    // slow serial line. Nothing lost: the port stays open, the device then receives the start
    // command and the whole line, and its ACK XON completes the update.
    PtyPair device;
    RigDriver rig({{kDevicePortName, device.path()}});
    waitConnected(rig);
    const QByteArray line(1024 * 1024, 'A');
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("firmware.HEX"));
    writeFile(path, joinLines({line, kEndMark}, "\n"));
    rig.answerFile(path);
    rig.click(QStringLiteral("cmdBrowse"));
    rig.click(QStringLiteral("btnUpdate"));

    // The 2 s start delay, then more than the second of silence.
    rig.wait(3500);
    ASSERT_TRUE(RigDriver::value(rig.state(), "serial", "open").toBool()) << "the window dropped the port";

    const QByteArray want = QByteArrayLiteral("RRMR\x05") + line + '\r';
    EXPECT_EQ(device.read(kLateAnswerTimeoutMs, want.size()).left(want.size()), want);
    device.write(QByteArrayLiteral("\x06\x11"));
    EXPECT_TRUE(isComplete(waitUpdateComplete(rig, kLateAnswerTimeoutMs), 1));
}

TEST(DeviceFlood, DuringAnUpdateTheWindowStaysResponsiveAndBounded)
{
    // Line 1 goes unanswered three times while '~' floods in, and is resent each second. Nothing
    // lost: the device accepts each line exactly once, in order. Which copy the first answer
    // belongs to is not known, so the next line may go twice (harmless: the device takes a repeat
    // as such), never unseen.
    std::vector<QByteArray> lines = hexRecords(5);
    lines.push_back(kEndMark);
    const std::vector<QByteArray> sent = linesBeforeEndMark(lines);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString expect = dir.filePath(QStringLiteral("expected.HEX"));
    writeFile(expect, joinLines(lines, "\r\n"));
    UpdateSession session(joinLines(lines, "\r\n"),
                          {"--flood", "--script", "silent,silent,silent", "--expect", expect});
    RigDriver& rig = session.rig();
    session.load();
    session.start();

    const qint64 pid = rigProcessId();
    qint64 peakKiB = 0;
    bool floodSeen = false;
    // The 2 s start delay and three seconds of silence: the flood runs through all of this.
    for (int i = 0; i < 8; ++i) {
        const QJsonObject state = rig.command(QStringLiteral("state"), kPromptMs);
        floodSeen = floodSeen || RigDriver::value(state, "properties", "inpkt").toString().contains("7e7e");
        peakKiB = std::max(peakKiB, residentKiB(pid));
        rig.wait(400);
    }
    EXPECT_TRUE(floodSeen) << "the flood never reached the window";
    EXPECT_LT(peakKiB, kMostResidentKiB);

    EXPECT_TRUE(isComplete(session.waitComplete(kCompleteTimeoutMs), static_cast<int>(sent.size())));
    const QByteArray expected = withCr(sent);
    EXPECT_EQ(session.device().waitForAccepted(expected.size(), kLateAnswerTimeoutMs), expected);
    for (const DevsimEntry& entry : session.device().record())
        EXPECT_NE(entry.behaviour, QLatin1String("unexpected")) << entry.bytes.toStdString();
    // The first line four times, then every line in order, none more than twice.
    const std::vector<QByteArray> received = session.device().receivedLines();
    ASSERT_GE(received.size(), 4 + sent.size() - 1);
    EXPECT_EQ(std::vector<QByteArray>(received.begin(), received.begin() + 4), std::vector<QByteArray>(4, sent.front()));
    std::vector<QByteArray> distinct;
    for (size_t i = 4; i < received.size(); ++i) {
        if (distinct.empty() || distinct.back() != received[i])
            distinct.push_back(received[i]);
    }
    EXPECT_EQ(distinct, std::vector<QByteArray>(sent.begin() + 1, sent.end()));
    EXPECT_LE(received.size(), 4 + 2 * (sent.size() - 1));
}

TEST(DeviceFlood, OutsideAnUpdateTheWindowStaysResponsiveAndBounded)
{
    Devsim device({"--flood", "--data", "T=1"});
    RigDriver rig({{kDevicePortName, device.link()}});
    waitConnected(rig);

    const qint64 pid = rigProcessId();
    qint64 peakKiB = 0;
    QStringList shown;
    for (int i = 0; i < 8; ++i) {
        const QString text = textOf(rig.command(QStringLiteral("state"), kPromptMs), "lblData");
        if (!text.isEmpty())
            shown << text;
        peakKiB = std::max(peakKiB, residentKiB(pid));
        rig.wait(400);
    }
    EXPECT_LT(peakKiB, kMostResidentKiB);

    // A chunk holds many lines, cut anywhere: what shows is a piece of "T=1 T=1 T=1 ...", at most
    // 1,000 characters of it and an ellipsis.
    ASSERT_FALSE(shown.isEmpty()) << "no data line was shown";
    for (QString text : shown) {
        EXPECT_LE(text.size(), 1001);
        if (text.endsWith(u'\u2026'))
            text.chop(1);
        EXPECT_TRUE(QStringLiteral("T=1 ").repeated(text.size() / 4 + 2).contains(text))
            << text.left(80).toStdString();
    }
}

struct ContentCase {
    const char* label;
    std::vector<QByteArray> lines;   // before the end mark; no CR, LF or ';' inside
};

void PrintTo(const ContentCase& c, std::ostream* os)
{
    *os << c.label;
}

// One line of 10 MiB of printable bytes in a fixed pseudo-random order.
QByteArray tenMegabyteLine()
{
    QByteArray line(10 * 1024 * 1024, Qt::Uninitialized);
    quint32 seed = 12345;
    for (char& c : line) {
        do {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>(0x21 + (seed >> 16) % 94);
        } while (c == ';');
    }
    return line;
}

QByteArray byteRange(int from, int to, const QByteArray& except = {})
{
    QByteArray bytes;
    for (int b = from; b <= to; ++b) {
        if (!except.contains(char(b)))
            bytes.append(char(b));
    }
    return bytes;
}

class FileContent : public ::testing::TestWithParam<ContentCase> {};

TEST_P(FileContent, ReachesTheDeviceByteForByte)
{
    // Nothing lost: the device accepts exactly the file's lines before the end mark, each once,
    // in order, and receives every copy byte for byte. A line may go twice: a 10 MiB line keeps a
    // device busy, and on a loaded machine its answer can come after the resend second.
    std::vector<QByteArray> lines = GetParam().lines;
    const std::vector<QByteArray> sent = lines;
    lines.push_back(kEndMark);
    UpdateSession session(joinLines(lines, "\n"), {});

    const int count = static_cast<int>(sent.size());
    EXPECT_TRUE(isLoaded(session.load(), session.fileName(), count + 1, count, true));
    session.start();
    // Watched from the device's side until it is through: a state holds the line being sent, and
    // asking for megabytes of it would slow the window down in mid-transfer.
    const QByteArray expected = withCr(sent);
    EXPECT_EQ(session.device().waitForAccepted(expected.size(), kCompleteTimeoutMs), expected);
    EXPECT_TRUE(isComplete(session.waitComplete(kCompleteTimeoutMs), count));
    std::vector<QByteArray> distinct;
    for (const QByteArray& received : session.device().receivedLines()) {
        if (distinct.empty() || distinct.back() != received)
            distinct.push_back(received);
    }
    EXPECT_EQ(distinct, sent);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileContent,
    ::testing::Values(ContentCase{"TenMegabyteLine", {tenMegabyteLine()}},
                      ContentCase{"BinaryAndNonAscii",
                                  {byteRange(0x80, 0xFF), byteRange(0x01, 0x1F, "\n\r") + '\x7f',
                                   QByteArray("Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80"),
                                   QByteArray("bad \xc3\x28 \xe2\x28\xa1 \xf0\x28\x8c\xbc \xff\xfe \xc0\xaf")}}),
    [](const ::testing::TestParamInfo<ContentCase>& info) { return info.param.label; });

class FileName : public ::testing::TestWithParam<const char*> {};

TEST_P(FileName, ShowsAsTyped)
{
    const QString name = QString::fromUtf8(GetParam());
    UpdateSession session(joinLines({hexRecords(1).front(), kEndMark}, "\n"), {}, name);
    EXPECT_TRUE(isLoaded(session.load(), name, 2, 1, true));
}

INSTANTIATE_TEST_SUITE_P(Names, FileName,
                         ::testing::Values("<i>fw<i>&amp;&lt;.HEX", "<b>fw &lt;2&gt; \xc3\xbc \xe2\x82\xac.HEX"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return info.index == 0 ? "Markup" : "MarkupSpacesAndNonAscii";
                         });

} // namespace
} // namespace tovrel::e2e
