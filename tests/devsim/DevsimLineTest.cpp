// The simulator as a slow device that checks what it receives: lines
// processed one at a time (--process-ms), checked against the update file
// (--expect, --refuse-line) and lost on the wire (--lose-line).

#include "DevsimFixture.h"

#include <csignal>

namespace {

using namespace devsimtest;
using namespace std::chrono_literals;

// Two bytes that must arrive in one read: the tests compare a list of separate reads, so {kAckXon}
// does not match an ACK and an XON that come apart, which a split answer lists as {kAck} and
// {kXon}.
const std::string kAckXon = kAck + kXon;
// Three lines, each with another line end, then the end mark and a line
// after it that is never expected.
const std::string kFile = "a\r\nb\nc\r;end\r\nd\n";

// Puts the expected file's path where a case's arguments say "@FILE".
std::vector<std::string> withFile(std::vector<std::string> args, const std::string& path)
{
    // The vector is taken by value, so the placeholder is replaced in a copy and the const case
    // table stays as written. An argument is replaced when it equals "@FILE" as a whole; a case
    // without the placeholder passes through unchanged.
    for (std::string& a : args) {
        if (a == "@FILE")
            a = path;
    }
    return args;
}

class DevsimLineFixture : public DevsimTest {
protected:
    // The file is written for every case, even one that does not name it, because its path is
    // known only at run time, long after the tables are built. Callers wrap this in
    // ASSERT_NO_FATAL_FAILURE, since a failed ASSERT inside a helper returns from that helper
    // alone and the test would run on without a simulator.
    void launchWithFile(const std::vector<std::string>& args, const std::string& file)
    {
        const std::string path = makeFile("update.hex", file);
        launch(withFile(args, path));
    }

    // The record once the simulator has stopped, so that it holds the summary.
    std::string stopAndReadRecord()
    {
        // EXPECT and not ASSERT: a fatal assertion expands to a plain return, which does not
        // compile in a function that returns a string.
        EXPECT_EQ(kill(pid_, SIGTERM), 0);
        // The exit has to be awaited before the record is read, or the summary written at the end
        // could be missing from it. A stop by SIGTERM counts as a normal end with exit code 0.
        EXPECT_EQ(waitExit(), std::optional<int>(0));
        return readFile(record_);
    }
};

// One read the host should see, not one line's answer: a split answer takes two entries and a lost
// line takes none.
struct TimedAnswer {
    std::string bytes;
    // A floor, not an estimate, so a slow machine cannot fail it. The 300 baud case sets 600
    // although its parts add up to about 767 (500 + 200 + 67); an answer that ignored the time on
    // the wire would come after about 267 and still be caught.
    int earliestMs;  // after the first line was sent
};

// The counts of lines and answers may differ: the scripted case sends three lines and expects four
// reads, the lost copy case sends three and expects two.
struct TimedCase {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // sent 40 ms apart, without their CR
    std::vector<TimedAnswer> answers;
    std::string record;  // after "start"
    // The whole accepted file, byte for byte, with the CR that the entries in lines leave out.
    std::string accepted;
};

// Lets GoogleTest print the case's name in a failure instead of a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& os, const TimedCase& c)
{
    return os << c.what;
}

class DevsimProcessingTest : public DevsimLineFixture,
                             public ::testing::WithParamInterface<TimedCase> {
};

TEST_P(DevsimProcessingTest, AnswersEachReceivedLineWhenItsOwnProcessingEnds)
{
    const TimedCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(launchWithFile(c.args, kFile));
    Port port(link_);
    ASSERT_TRUE(port.isOpen());
    ASSERT_TRUE(port.send(kStart));

    // All lines are in before the first answer is due, as when the host
    // resends into a device still busy with the line.
    const auto first = Clock::now();
    // Four lines at 40 ms take about 160 ms, well inside the 300 ms that the first one is
    // processed, so the later ones have to queue in the device.
    for (const std::string& line : c.lines) {
        ASSERT_TRUE(port.send(line + "\r"));
        std::this_thread::sleep_for(40ms);
    }
    // Due times add up because lines are processed in turn: with 300 ms each, a second line that
    // arrived at 40 ms is answered after 600, not 340.
    for (const TimedAnswer& a : c.answers) {
        SCOPED_TRACE("answer due after " + std::to_string(a.earliestMs) + " ms");
        // A list with one element also checks that the answer came in a single read, not just that
        // its bytes are right.
        EXPECT_EQ(port.readReads(a.bytes.size()), std::vector<std::string>{a.bytes});
        // The clock is read after the answer is in, and the start time was taken before the first
        // send, so both ends err towards a longer span and a correct device cannot seem early.
        EXPECT_GE(msBetween(first, Clock::now()), a.earliestMs) << "answered too early";
    }
    // An empty optional would mean that the line did not fall quiet, so comparing with an empty
    // string demands both silence and no stray bytes.
    EXPECT_EQ(port.drainUntilQuiet(300ms), std::optional<std::string>("")) << "more answers";

    EXPECT_EQ(stopAndReadRecord(), "start\n" + c.record);
    EXPECT_EQ(readFile(accepted_), c.accepted);
}

// Processing takes 300 ms unless said otherwise, so answers due at different
// times cannot merge into one read.
INSTANTIATE_TEST_SUITE_P(
    Table, DevsimProcessingTest,
    ::testing::Values(
        TimedCase{"one line waits for its processing",
                  {"--process-ms", "300"},
                  {"a"},
                  {{kAckXon, 300}},
                  "line 61 ack\n",
                  "a\r"},
        TimedCase{"a copy that arrives mid-processing is answered after it",
                  {"--process-ms", "300"},
                  {"a", "a"},
                  {{kAckXon, 300}, {kAckXon, 600}},
                  "line 61 ack\nline 61 ack\n",
                  "a\ra\r"},
        // The split line's XON comes 100 ms after its ACK, and the next line
        // is processed only after that.
        TimedCase{"each line keeps its own scripted answer, in turn",
                  {"--process-ms", "300", "--script", "nak,split:100,ack"},
                  {"a", "b", "c"},
                  {{kXon, 300}, {kAck, 600}, {kXon, 700}, {kAckXon, 1000}},
                  "line 61 nak\nline 62 split:100\nline 63 ack\n",
                  "b\rc\r"},
        // 300 baud: the start command and the line take 500 ms on the wire,
        // then 200 ms of processing, then the answer's own 67 ms.
        TimedCase{"processing begins once the line is through the emulated wire",
                  {"--process-ms", "200", "--baud", "300"},
                  {"abcdefghi"},
                  {{kAckXon, 600}},
                  "line 616263646566676869 ack\n",
                  "abcdefghi\r"},
        TimedCase{"a slow line, then a refused line",
                  {"--process-ms", "300", "--expect", "@FILE", "--refuse-line", "2"},
                  {"a", "a", "b"},
                  {{kAckXon, 300}, {kAckXon, 600}, {kXon, 900}},
                  "line 61 ack\nline 61 repeat\nline 62 refused\n"
                  "summary accepted 1 of 3 repeats 1 unexpected 0\n",
                  "a\r"},
        TimedCase{"two slow lines in a row",
                  {"--process-ms", "300", "--expect", "@FILE"},
                  {"a", "a", "b", "b"},
                  {{kAckXon, 300}, {kAckXon, 600}, {kAckXon, 900}, {kAckXon, 1200}},
                  "line 61 ack\nline 61 repeat\nline 62 ack\nline 62 repeat\n"
                  "summary accepted 2 of 3 repeats 2 unexpected 0\n",
                  "a\rb\r"},
        TimedCase{"a copy lost on the wire is neither answered nor processed",
                  {"--process-ms", "300", "--expect", "@FILE", "--lose-line", "2"},
                  {"a", "a", "b"},
                  {{kAckXon, 300}, {kAckXon, 600}},
                  "line 61 ack\nline 61 lost\nline 62 ack\n"
                  "summary accepted 2 of 3 repeats 0 unexpected 0\n",
                  "a\rb\r"}));

// Steps run in lockstep: the next one is sent only after this one's answer, or its silence, has
// been checked. Timing therefore plays no part in these cases, unlike in TimedCase.
struct Step {
    std::string send;    // a line without its CR, or the start command
    std::string answer;  // empty: none at all
};

struct ExchangeCase {
    const char* what;
    std::vector<std::string> args;
    // Content of the expected file; it has no effect unless args contain "@FILE".
    std::string file;
    std::vector<Step> steps;  // after a first start command
    // A later start command in the steps adds its own "start" line here; only the first one is
    // supplied by the test.
    std::string record;       // after "start"
    // Covers the whole run and is not reset by a start command: a, b, start, a leaves "a\rb\ra\r",
    // while the summary then counts 1 accepted line.
    std::string accepted;
};

std::ostream& operator<<(std::ostream& os, const ExchangeCase& c)
{
    return os << c.what;
}

class DevsimCheckingTest : public DevsimLineFixture,
                           public ::testing::WithParamInterface<ExchangeCase> {
};

TEST_P(DevsimCheckingTest, AnswersAndRecordsEachLineByItsPlaceInTheFile)
{
    const ExchangeCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(launchWithFile(c.args, c.file));
    Port port(link_);
    ASSERT_TRUE(port.isOpen());
    ASSERT_TRUE(port.send(kStart));

    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + hexOf(step.send));
        // The start command goes out without a CR, because in update mode a lone CR is an empty
        // line and would be answered and recorded as one. An empty send uses just that to deliver
        // the file's empty line.
        ASSERT_TRUE(port.send(step.send == kStart ? step.send : step.send + "\r"));
        // Silence can only be shown by waiting. An answer later than 150 ms would still turn up in
        // the next step's read and fail it there.
        if (step.answer.empty()) {
            EXPECT_EQ(port.drainUntilQuiet(150ms), std::optional<std::string>(""));
        } else {
            EXPECT_EQ(port.readReads(step.answer.size()), std::vector<std::string>{step.answer});
        }
    }

    EXPECT_EQ(stopAndReadRecord(), "start\n" + c.record);
    EXPECT_EQ(readFile(accepted_), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Expect, DevsimCheckingTest,
    ::testing::Values(
        ExchangeCase{"the file's lines in order are accepted",
                     {"--expect", "@FILE"},
                     kFile,
                     {{"a", kAckXon}, {"b", kAckXon}, {"c", kAckXon}},
                     "line 61 ack\nline 62 ack\nline 63 ack\n"
                     "summary accepted 3 of 3 repeats 0 unexpected 0\n",
                     "a\rb\rc\r"},
        ExchangeCase{"a copy of the line accepted last is a repeat, not accepted again",
                     {"--expect", "@FILE"},
                     kFile,
                     {{"a", kAckXon}, {"a", kAckXon}, {"b", kAckXon}},
                     "line 61 ack\nline 61 repeat\nline 62 ack\n"
                     "summary accepted 2 of 3 repeats 1 unexpected 0\n",
                     "a\rb\r"},
        ExchangeCase{"a line out of turn is refused and the expected one named",
                     {"--expect", "@FILE"},
                     kFile,
                     {{"a", kAckXon}, {"c", kXon}, {"b", kAckXon}},
                     "line 61 ack\nline 63 unexpected 62\nline 62 ack\n"
                     "summary accepted 2 of 3 repeats 0 unexpected 1\n",
                     "a\rb\r"},
        ExchangeCase{"nothing is expected from the end mark on",
                     {"--expect", "@FILE"},
                     kFile,
                     {{"a", kAckXon}, {"b", kAckXon}, {"c", kAckXon}, {"c", kAckXon},
                      {"d", kXon}},
                     "line 61 ack\nline 62 ack\nline 63 ack\nline 63 repeat\n"
                     "line 64 unexpected past-end\n"
                     "summary accepted 3 of 3 repeats 1 unexpected 1\n",
                     "a\rb\rc\r"},
        ExchangeCase{"a start command expects the first line again",
                     {"--expect", "@FILE"},
                     kFile,
                     {{"a", kAckXon}, {"b", kAckXon}, {kStart, ""}, {"b", kXon}, {"a", kAckXon}},
                     "line 61 ack\nline 62 ack\nstart\nline 62 unexpected 61\nline 61 ack\n"
                     "summary accepted 1 of 3 repeats 0 unexpected 1\n",
                     "a\rb\ra\r"},
        ExchangeCase{"a scripted refusal leaves the line expected, so its copy is no repeat",
                     {"--expect", "@FILE", "--script", "ack,nak"},
                     kFile,
                     {{"a", kAckXon}, {"b", kXon}, {"b", kAckXon}},
                     "line 61 ack\nline 62 nak\nline 62 ack\n"
                     "summary accepted 2 of 3 repeats 0 unexpected 0\n",
                     "a\rb\r"},
        ExchangeCase{"an empty line of the file is expected like any other",
                     {"--expect", "@FILE"},
                     "a\n\nb\n",
                     {{"a", kAckXon}, {"b", kXon}, {"", kAckXon}, {"b", kAckXon}},
                     "line 61 ack\nline 62 unexpected -\nline - ack\nline 62 ack\n"
                     "summary accepted 3 of 3 repeats 0 unexpected 1\n",
                     "a\r\rb\r"},
        ExchangeCase{"a file without an end mark is expected to its last line",
                     {"--expect", "@FILE"},
                     "a\rb",
                     {{"a", kAckXon}, {"b", kAckXon}, {"c", kXon}},
                     "line 61 ack\nline 62 ack\nline 63 unexpected past-end\n"
                     "summary accepted 2 of 2 repeats 0 unexpected 1\n",
                     "a\rb\r"}));

// The number counts lines of the expected file, not arrivals: with 2, a b sent first is merely
// unexpected, and the refusal waits until b is due. Both get the same bare XON, so only the record
// tells them apart.
INSTANTIATE_TEST_SUITE_P(
    RefuseLine, DevsimCheckingTest,
    ::testing::Values(
        ExchangeCase{"the chosen line is refused once, its copy accepted",
                     {"--expect", "@FILE", "--refuse-line", "2"},
                     kFile,
                     {{"a", kAckXon}, {"b", kXon}, {"b", kAckXon}, {"c", kAckXon}},
                     "line 61 ack\nline 62 refused\nline 62 ack\nline 63 ack\n"
                     "summary accepted 3 of 3 repeats 0 unexpected 0\n",
                     "a\rb\rc\r"},
        ExchangeCase{"the chosen line out of turn is unexpected, not yet refused",
                     {"--expect", "@FILE", "--refuse-line", "2"},
                     kFile,
                     {{"b", kXon}, {"a", kAckXon}, {"b", kXon}, {"b", kAckXon}},
                     "line 62 unexpected 61\nline 61 ack\nline 62 refused\nline 62 ack\n"
                     "summary accepted 2 of 3 repeats 0 unexpected 1\n",
                     "a\rb\r"},
        ExchangeCase{"a line is refused only once in the run, even after a new start",
                     {"--expect", "@FILE", "--refuse-line", "1"},
                     kFile,
                     {{"a", kXon}, {"a", kAckXon}, {kStart, ""}, {"a", kAckXon}},
                     "line 61 refused\nline 61 ack\nstart\nline 61 ack\n"
                     "summary accepted 1 of 3 repeats 0 unexpected 0\n",
                     "a\ra\r"}));

// Here the number counts arrivals, lost ones included: with 2 and 4, the sequence a, a, b, b, c
// loses the second a and the second b. A lost line uses up no script entry, so after one loss the
// script "nak,ack" still begins with nak.
INSTANTIATE_TEST_SUITE_P(
    LoseLine, DevsimCheckingTest,
    ::testing::Values(
        // Without --expect there is no summary.
        ExchangeCase{"a lost line is recorded and never answered",
                     {"--lose-line", "2"},
                     "",
                     {{"a", kAckXon}, {"a", ""}, {"b", kAckXon}},
                     "line 61 ack\nline 61 lost\nline 62 ack\n",
                     "a\rb\r"},
        ExchangeCase{"a lost line takes no place in the script",
                     {"--lose-line", "1", "--script", "nak,ack"},
                     "",
                     {{"x", ""}, {"x", kXon}, {"x", kAckXon}},
                     "line 78 lost\nline 78 nak\nline 78 ack\n",
                     "x\r"},
        ExchangeCase{"lost copies are no repeats, and lines are counted on the wire",
                     {"--expect", "@FILE", "--lose-line", "2", "--lose-line", "4"},
                     kFile,
                     {{"a", kAckXon}, {"a", ""}, {"b", kAckXon}, {"b", ""}, {"c", kAckXon}},
                     "line 61 ack\nline 61 lost\nline 62 ack\nline 62 lost\nline 63 ack\n"
                     "summary accepted 3 of 3 repeats 0 unexpected 0\n",
                     "a\rb\rc\r"}));

// Not a table case, because the simulator ends by itself here and stopAndReadRecord would signal a
// process that is already going away.
TEST_F(DevsimLineFixture, UnplugStillEndsTheRecordWithTheSummary)
{
    ASSERT_NO_FATAL_FAILURE(
        launchWithFile({"--expect", "@FILE", "--unplug-after-lines", "3"}, kFile));
    Port port(link_);
    ASSERT_TRUE(port.isOpen());
    ASSERT_TRUE(port.send(kStart + "a\r"));
    EXPECT_EQ(port.readReads(2), std::vector<std::string>{kAckXon});
    // Out of turn, since b is due, yet it still counts towards the three lines that trigger the
    // unplug.
    ASSERT_TRUE(port.send("c\r"));
    EXPECT_EQ(port.readReads(1), std::vector<std::string>{kXon});
    // The third line received. It is the expected one, but the unplug takes the place of its
    // answer, so it is recorded as "unplug" and the summary stays at 1 accepted.
    ASSERT_TRUE(port.send("b\r"));
    EXPECT_TRUE(port.waitHangup());

    // No signal is sent: the unplug itself must lead to a normal exit, and the record is complete
    // only after that.
    EXPECT_EQ(waitExit(), std::optional<int>(0));
    EXPECT_EQ(readFile(record_), "start\nline 61 ack\nline 63 unexpected 62\nline 62 unplug\n"
                                 "summary accepted 1 of 3 repeats 0 unexpected 1\n");
}

}  // namespace
