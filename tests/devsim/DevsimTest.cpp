// Drives tovrel-devsim through its pty the way the utility's serial port
// would, so the end-to-end tests built on it can trust what it does.

#include "DevsimFixture.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <regex>

namespace {

using namespace devsimtest;
using namespace std::chrono_literals;

TEST_F(DevsimTest, AnswersFollowTheScriptAndAreRecorded)
{
    struct Exchange {
        std::string line;
        std::string hex;
        std::string behaviour;  // empty: past the script, so the default
        std::string recordedAs;
        std::vector<std::string> reads;
    };
    // Two-part answers are 250 ms apart so that they cannot merge into one read.
    const std::string binary("\0A\xff", 3);
    const std::vector<Exchange> exchanges = {
        {binary, "0041ff", "nak", "nak", {kXon}},
        {binary, "0041ff", "ack", "ack", {kAck + kXon}},
        {"", "-", "silent", "silent", {}},
        {"", "-", "split:250", "split:250", {kAck, kXon}},
        {"hello", "68656c6c6f", "xon-first:250", "xon-first:250", {kXon, kAck}},
        {":10", "3a3130", "double:250", "double:250", {kAck + kXon, kAck + kXon}},
        {"\x80 \x7f", "80207f", "noise", "noise", {"?#" + kAck + kXon}},
        {"end", "656e64", "delay:100", "delay:100", {kAck + kXon}},
        {"tail", "7461696c", "", "ack", {kAck + kXon}},
    };

    std::string script;
    std::string record = "start\n";
    std::string accepted;
    for (const Exchange& e : exchanges) {
        if (!e.behaviour.empty())
            script += (script.empty() ? "" : ",") + e.behaviour;
        record += "line " + e.hex + " " + e.recordedAs + "\n";
        const bool acked = std::any_of(e.reads.begin(), e.reads.end(), [](const std::string& r) {
            return r.find(kAck) != std::string::npos;
        });
        if (acked)
            accepted += e.line + "\r";
    }

    ASSERT_NO_FATAL_FAILURE(launch({"--script", script}));
    Port port(link_);
    ASSERT_TRUE(port.isOpen());
    ASSERT_TRUE(port.send(kStart));

    // Each answer is read in full before the next line goes out, so stray
    // bytes from one exchange (a silent line that is not) spoil the next.
    for (const Exchange& e : exchanges) {
        SCOPED_TRACE("line " + e.hex + " answered " + e.recordedAs);
        ASSERT_TRUE(port.send(e.line + "\r"));
        std::size_t total = 0;
        for (const std::string& r : e.reads)
            total += r.size();
        EXPECT_EQ(port.readReads(total), e.reads);
    }

    EXPECT_EQ(readFile(record_), record);
    EXPECT_EQ(readFile(accepted_), accepted);
}

TEST_F(DevsimTest, DataLinesFlowOnlyOutsideUpdateMode)
{
    // Byte-sized chunks and no pause between lines: a line is always in
    // progress when the start command arrives, and must still be finished.
    ASSERT_NO_FATAL_FAILURE(launch({"--data", "T1", "--data", "x\\x41", "--data-delay", "0",
                                    "--data-interval", "0", "--chunk", "1", "--chunk-gap", "15",
                                    "--script", "delay:300"}));
    Port port(link_);
    ASSERT_TRUE(port.isOpen());

    auto isCyclePrefix = [](const std::string& s) {
        const std::string cycle = "T1\rxA\r";
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] != cycle[i % cycle.size()])
                return false;
        }
        return true;
    };

    std::string data = port.readUntil(
        [](const std::string& s) { return std::count(s.begin(), s.end(), '\r') >= 4; });
    ASSERT_GE(std::count(data.begin(), data.end(), '\r'), 4) << "data lines stopped early";

    // Host bytes outside update mode are data; what precedes the start
    // command in the same write is a partial line.
    ASSERT_TRUE(port.send("hi\rab" + kStart));
    ASSERT_TRUE(waitForRecord("start"));
    const auto tail = port.drainUntilQuiet(150ms);
    ASSERT_TRUE(tail.has_value()) << "data lines keep coming in update mode";
    data += *tail;
    EXPECT_TRUE(isCyclePrefix(data)) << data;
    EXPECT_EQ(data.back(), '\r') << "a data line was cut off";

    // The answer is held back 300 ms, time for many data lines if any were sent.
    ASSERT_TRUE(port.send("x\r"));
    EXPECT_EQ(port.readReads(2), std::vector<std::string>{kAck + kXon});
    EXPECT_EQ(readFile(record_), "data 68690d\npartial 6162\nstart\nline 78 delay:300\n");
}

TEST_F(DevsimTest, StopSignalsRemoveTheLink)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        // Left over from a simulator that was killed: must be replaced.
        unlink(link_.c_str());
        ASSERT_EQ(symlink("/dev/pts/no-such-pty", link_.c_str()), 0);

        ASSERT_NO_FATAL_FAILURE(launch({}));
        Port port(link_);
        ASSERT_TRUE(port.isOpen());
        ASSERT_EQ(kill(pid_, sig), 0);
        EXPECT_EQ(waitExit(), std::optional<int>(0));
        EXPECT_FALSE(pathExists(link_));
    }
}

TEST_F(DevsimTest, UnplugHangsUpTheHostEvenAfterAReopen)
{
    ASSERT_NO_FATAL_FAILURE(launch({"--unplug-after-lines", "3"}));
    {
        Port port(link_);
        ASSERT_TRUE(port.isOpen());
        ASSERT_TRUE(port.send(kStart + "a\r"));
        EXPECT_EQ(port.readReads(2), std::vector<std::string>{kAck + kXon});
    }

    Port port(link_);
    ASSERT_TRUE(port.isOpen());
    ASSERT_TRUE(port.send("b\r"));
    EXPECT_EQ(port.readReads(2), std::vector<std::string>{kAck + kXon});
    ASSERT_TRUE(port.send("c\r"));
    EXPECT_TRUE(port.waitHangup());

    EXPECT_EQ(waitExit(), std::optional<int>(0));
    EXPECT_FALSE(pathExists(link_));
    EXPECT_EQ(readFile(record_), "start\nline 61 ack\nline 62 ack\nline 63 unplug\n");
    EXPECT_EQ(readFile(accepted_), "a\rb\r");
}

TEST_F(DevsimTest, SlowReadBacksUpALargeWriteAndTakesItAtTheLineRate)
{
    constexpr long kBaud = 460800;
    constexpr auto kByteTime = std::chrono::nanoseconds(10LL * 1000000000LL / kBaud);
    // Far more than the pty holds (about 18 KiB here), and about a second
    // on the emulated line.
    constexpr std::size_t kLines = 750;

    // 63 distinct bytes and a CR each, so a lost or reordered byte shows.
    std::string lines;
    std::string record = "start\n";
    for (std::size_t i = 0; i < kLines; ++i) {
        char body[64];
        std::snprintf(body, sizeof body, ":%04zx%058zu", i, i * 7919);
        lines += body + std::string("\r");
        record += "line " + hexOf(body) + " ack\n";
    }
    const std::string stream = kStart + lines;

    ASSERT_NO_FATAL_FAILURE(launch({"--baud", std::to_string(kBaud), "--slow-read"}));
    Port port(link_);
    ASSERT_TRUE(port.isOpen());

    const auto begun = Clock::now();
    const auto beforeFirstWait = port.sendWaitingForRoom(stream, 30s);
    const auto written = Clock::now();
    ASSERT_TRUE(beforeFirstWait.has_value()) << "the host could not write its lines";
    EXPECT_LT(*beforeFirstWait, stream.size()) << "the host's write never had to wait";

    // The simulator takes no byte before the line has carried it, counted
    // from the host's first write; one line of slack.
    const std::string soFar = readFile(record_);
    const auto counted = Clock::now();
    const auto linesTaken = static_cast<std::size_t>(
        std::count(soFar.begin(), soFar.end(), '\n') - 1);
    const auto carriable = static_cast<std::size_t>((counted - begun) / kByteTime);
    EXPECT_LE(kStart.size() + linesTaken * 64, carriable + 64)
        << "taken faster than " << kBaud << " baud";
    // What did not fit at once waited for the line; half of that is generous.
    EXPECT_GE(msBetween(begun, written), ms((stream.size() - *beforeFirstWait) * kByteTime) / 2);

    const auto deadline = Clock::now() + 30s;
    while (readFile(record_).size() < record.size() && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    const double allTakenMs = msBetween(begun, Clock::now());
    EXPECT_EQ(readFile(record_), record);
    const double lineMs = ms(stream.size() * kByteTime);
    EXPECT_GE(allTakenMs, lineMs) << "taken faster than the line";
    EXPECT_LT(allTakenMs, 4 * lineMs + 2000) << "far slower than the line";

    // Paced or not, every line is answered and accepted as written.
    const std::string answers = port.readUntil(
        [](const std::string& s) { return s.size() >= 2 * kLines; });
    std::string expectedAnswers;
    for (std::size_t i = 0; i < kLines; ++i)
        expectedAnswers += kAck + kXon;
    EXPECT_EQ(answers, expectedAnswers);
    EXPECT_EQ(readFile(accepted_), lines);
}

TEST_F(DevsimTest, XonStormRunsOnlyInUpdateModeAndRestartsWithTheStartCommand)
{
    constexpr int kStormMs = 30;
    constexpr int kTimeoutMs = 300;
    // Data lines mark the stream outside update mode: 20 ms apart, so a storm
    // that kept going would land among them.
    ASSERT_NO_FATAL_FAILURE(launch({"--xon-storm", std::to_string(kStormMs), "--update-timeout",
                                    std::to_string(kTimeoutMs), "--data", "D", "--data-interval",
                                    "20", "--data-delay", "0"}));
    Port port(link_);
    ASSERT_TRUE(port.isOpen());

    // Whole data lines from `from` to `to`; to npos, the last may be cut off.
    auto onlyDataLines = [](const std::string& s, std::size_t from, std::size_t to) {
        const std::size_t end = std::min(to, s.size());
        for (std::size_t i = from; i < end; ++i) {
            if (s[i] != ((i - from) % 2 == 0 ? 'D' : '\r'))
                return false;
        }
        return to == std::string::npos || (end - from) % 2 == 0;
    };
    auto count = [](const std::string& s, const std::string& b) {
        return std::count(s.begin(), s.end(), b[0]);
    };

    // One stream, as the host reads it, since a read may end inside a line.
    std::string stream =
        port.readUntil([&](const std::string& s) { return count(s, "\r") >= 5; });
    EXPECT_TRUE(onlyDataLines(stream, 0, std::string::npos)) << hexOf(stream);

    // After the start: data lines still under way, the storm while the
    // device waits for lines, then data lines again once it times out.
    ASSERT_TRUE(port.send(kStart));
    stream += port.readUntil([&](const std::string& s) {
        const auto lastXon = s.rfind(kXon);
        return lastXon != std::string::npos && count(s.substr(lastXon), "\r") >= 10;
    });
    const auto firstXon = stream.find(kXon);
    ASSERT_NE(firstXon, std::string::npos) << "no XON in update mode";
    const auto stormEnd = stream.find_first_not_of(kXon, firstXon);
    ASSERT_NE(stormEnd, std::string::npos) << "the storm did not stop";
    const auto xons = static_cast<int>(stormEnd - firstXon);
    EXPECT_TRUE(onlyDataLines(stream, 0, firstXon)) << hexOf(stream);
    EXPECT_TRUE(onlyDataLines(stream, stormEnd, std::string::npos))
        << "XON outside update mode: " << hexOf(stream);
    EXPECT_GE(xons, kTimeoutMs / kStormMs / 2);
    EXPECT_LE(xons, kTimeoutMs / kStormMs + 2);
    EXPECT_TRUE(waitForRecord("end"));

    // A new start brings the storm back, and lines are still answered.
    const std::size_t secondStart = stream.size();
    ASSERT_TRUE(port.send(kStart));
    stream += port.readUntil([&](const std::string& s) { return count(s, kXon) >= 3; });
    const auto firstAgain = stream.find(kXon, secondStart);
    ASSERT_NE(firstAgain, std::string::npos) << "no XON after the second start";
    EXPECT_TRUE(onlyDataLines(stream, stormEnd, firstAgain)) << hexOf(stream);
    EXPECT_EQ(stream.find_first_not_of(kXon, firstAgain), std::string::npos) << hexOf(stream);

    ASSERT_TRUE(port.send("L\r"));
    const std::string answered = port.readUntil(
        [&](const std::string& s) { return s.find(kAck + kXon) != std::string::npos; });
    EXPECT_EQ(count(answered, kAck), 1) << hexOf(answered);
    EXPECT_EQ(answered.find_first_not_of(kAck + kXon), std::string::npos) << hexOf(answered);
    EXPECT_EQ(readFile(accepted_), "L\r");
    EXPECT_EQ(readFile(record_), "start\nend\nstart\nline 4c ack\n");
}

class DevsimReportTest : public DevsimTest, public ::testing::WithParamInterface<long> {
};

TEST_P(DevsimReportTest, ReportsOnceWhenTheNthAcceptedAckIsHandedOff)
{
    const long n = GetParam();
    struct Exchange {
        std::string line;
        std::size_t answerBytes;
        bool accepted;  // its answer carries an ACK
    };
    // nak, ack, silent, split:100, noise, xon-first:50, ack
    const std::vector<Exchange> exchanges = {
        {"a", 1, false}, {"b", 2, true}, {"c", 0, false}, {"d", 2, true},
        {"e", 4, true},  {"f", 2, true}, {"g", 2, true},
    };
    ASSERT_NO_FATAL_FAILURE(launch({"--script", "nak,ack,silent,split:100,noise,xon-first:50",
                                    "--report-accepted", std::to_string(n)}));
    Port port(link_);
    ASSERT_TRUE(port.isOpen());
    ASSERT_TRUE(port.send(kStart));

    long accepted = 0;
    std::string acceptedBytes;
    // Host clock around each accepted line's exchange: from just before the
    // line is sent until its whole answer has been read.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> acceptedAround;
    std::string report;
    for (const Exchange& e : exchanges) {
        SCOPED_TRACE("line " + e.line);
        // Apart in time, so that hand-offs of different lines cannot pass for
        // one another.
        std::this_thread::sleep_for(50ms);
        const auto sent = Clock::now();
        ASSERT_TRUE(port.send(e.line + "\r"));
        if (e.answerBytes == 0) {
            ASSERT_TRUE(waitForRecord("line " + hexOf(e.line) + " silent"));
        } else {
            const std::string answer = port.readUntil(
                [&](const std::string& s) { return s.size() >= e.answerBytes; });
            ASSERT_EQ(answer.size(), e.answerBytes);
        }
        const auto answered = Clock::now();
        if (e.accepted) {
            ++accepted;
            acceptedBytes += e.line + "\r";
            acceptedAround.emplace_back(sent, answered);
        }

        if (e.accepted && accepted == n) {
            report = readStdoutLine(kPatience);
            ASSERT_FALSE(report.empty()) << "no report once the ACK was read";
            EXPECT_EQ(readFile(accepted_), acceptedBytes);
        } else {
            EXPECT_EQ(readStdoutLine(50ms), "") << accepted << " lines accepted so far";
        }
    }
    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    EXPECT_EQ(readStdoutToEnd(), "") << "more than one report";
    EXPECT_EQ(waitExit(), std::optional<int>(0));

    std::smatch m;
    ASSERT_TRUE(std::regex_match(report, m, std::regex("accepted ([0-9]+) ([0-9]+) ([0-9]+)\n")))
        << report;
    EXPECT_EQ(std::stol(m[1]), n);
    const long long first = std::stoll(m[2]);
    const long long last = std::stoll(m[3]);
    EXPECT_LE(first, last);
    if (n == 1) {
        EXPECT_EQ(first, last);
    }

    // Each hand-off lies within the host's exchange for that line, and the
    // simulator's clock starts between the fork and its ready line.
    auto us = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    };
    constexpr long long kRoundingUs = 1000;
    const auto [firstSent, firstAnswered] = acceptedAround.front();
    const auto [lastSent, lastAnswered] = acceptedAround.at(static_cast<std::size_t>(n - 1));
    EXPECT_GE(first, us(firstSent - readyAt_) - kRoundingUs);
    EXPECT_LE(first, us(firstAnswered - launchedAt_) + kRoundingUs);
    EXPECT_GE(last - first, us(lastSent - firstAnswered) - kRoundingUs);
    EXPECT_LE(last - first, us(lastAnswered - firstSent) + kRoundingUs);
}

// The 1st accepted line's ACK is also the Nth; the 4th comes 50 ms after its
// line's XON, in a write of its own.
INSTANTIATE_TEST_SUITE_P(Nth, DevsimReportTest, ::testing::Values(1L, 3L, 4L));

struct CommandLineCase {
    const char* what;
    std::vector<std::string> args;
    // The option the error message must name; empty if the line is valid.
    std::string rejectedFor;
};

std::ostream& operator<<(std::ostream& os, const CommandLineCase& c)
{
    return os << c.what;
}

class DevsimCommandLineTest : public DevsimTest,
                              public ::testing::WithParamInterface<CommandLineCase> {
};

TEST_P(DevsimCommandLineTest, RunsOrIsRejectedWithExitCode2)
{
    const CommandLineCase& c = GetParam();
    std::vector<std::string> args = {TOVREL_DEVSIM_PATH, "--link", link_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    int err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (const int fd : {out[0], out[1], err[0], err[1]})
            close(fd);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    stdout_ = out[0];

    const std::string first = readStdoutLine(kPatience);
    if (c.rejectedFor.empty()) {
        EXPECT_EQ(first, "ready " + link_ + "\n");
        kill(pid_, SIGTERM);
        EXPECT_EQ(waitExit(), std::optional<int>(0));
    } else {
        EXPECT_EQ(waitExit(), std::optional<int>(2));
        EXPECT_EQ(first, "");
        EXPECT_FALSE(pathExists(link_));
        std::string message;
        char buf[256];
        ssize_t n;
        while ((n = read(err[0], buf, sizeof buf)) > 0)
            message.append(buf, static_cast<std::size_t>(n));
        EXPECT_NE(message.find(c.rejectedFor), std::string::npos) << message;
    }
    close(err[0]);
}

INSTANTIATE_TEST_SUITE_P(
    NewOptions, DevsimCommandLineTest,
    ::testing::Values(
        CommandLineCase{"slow read after its baud rate", {"--baud", "9600", "--slow-read"}, ""},
        CommandLineCase{"slow read before its baud rate", {"--slow-read", "--baud", "9600"}, ""},
        CommandLineCase{"slow read without a baud rate", {"--slow-read"}, "--slow-read"},
        CommandLineCase{"slow read with the line emulation off",
                        {"--baud", "0", "--slow-read"}, "--slow-read"},
        CommandLineCase{"slow read given a value", {"--baud", "9600", "--slow-read=1"},
                        "--slow-read"},
        CommandLineCase{"storm every millisecond", {"--xon-storm", "1"}, ""},
        CommandLineCase{"storm without a period", {"--xon-storm"}, "--xon-storm"},
        CommandLineCase{"storm of period zero", {"--xon-storm", "0"}, "--xon-storm"},
        CommandLineCase{"storm of negative period", {"--xon-storm", "-30"}, "--xon-storm"},
        CommandLineCase{"storm of period with a unit", {"--xon-storm", "30ms"}, "--xon-storm"},
        CommandLineCase{"report of the first accepted line", {"--report-accepted", "1"}, ""},
        CommandLineCase{"report without a count", {"--report-accepted"}, "--report-accepted"},
        CommandLineCase{"report of line zero", {"--report-accepted", "0"}, "--report-accepted"},
        CommandLineCase{"report of a count that is not a number", {"--report-accepted", "3x"},
                        "--report-accepted"},
        CommandLineCase{"processing time", {"--process-ms", "300"}, ""},
        CommandLineCase{"processing time with a unit", {"--process-ms", "300ms"},
                        "--process-ms"},
        CommandLineCase{"expected file", {"--expect", "/dev/null"}, ""},
        CommandLineCase{"expected file that does not exist",
                        {"--expect", "/nonexistent/update.hex"}, "--expect"},
        CommandLineCase{"expected file that is a folder", {"--expect", "/"}, "--expect"},
        CommandLineCase{"refused line without an expected file", {"--refuse-line", "1"},
                        "--refuse-line"},
        CommandLineCase{"refused line past the expected file's lines",
                        {"--expect", "/dev/null", "--refuse-line", "1"}, "--refuse-line"},
        CommandLineCase{"refused line zero", {"--expect", "/dev/null", "--refuse-line", "0"},
                        "--refuse-line"},
        CommandLineCase{"lost lines", {"--lose-line", "2", "--lose-line", "5"}, ""},
        CommandLineCase{"lost line zero", {"--lose-line", "0"}, "--lose-line"},
        CommandLineCase{"adapter of 16 ms", {"--adapter-latency", "16"}, ""},
        CommandLineCase{"adapter of 0 ms", {"--adapter-latency", "0"}, "--adapter-latency"},
        CommandLineCase{"adapter past the chip's range", {"--adapter-latency", "256"},
                        "--adapter-latency"},
        CommandLineCase{"adapter that floods", {"--adapter-latency", "16", "--flood"},
                        "--adapter-latency"}));

}  // namespace
