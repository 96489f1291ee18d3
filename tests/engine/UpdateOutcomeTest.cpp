// How each update ended, as the job tells it once: the kind, where it stood and its counts, for a
// device played on the virtual clock and the endings a face asks for.
#include "EngineFixture.h"
#include "fakes/ScriptedDevice.h"

#include <csignal>
#include <functional>
#include <string>

namespace tovrel::testing {
namespace {

const QByteArray kAckXon("\x06\x11", 2);
const QByteArray kXon("\x11", 1);

const char* kindName(UpdateOutcome::Kind kind)
{
    switch (kind) {
    case UpdateOutcome::Kind::Completed:
        return "Completed";
    case UpdateOutcome::Kind::Slipped:
        return "Slipped";
    case UpdateOutcome::Kind::Disconnected:
        return "Disconnected";
    case UpdateOutcome::Kind::Stopped:
        return "Stopped";
    case UpdateOutcome::Kind::Silent:
        return "Silent";
    case UpdateOutcome::Kind::Refusing:
        return "Refusing";
    case UpdateOutcome::Kind::OpenFailed:
        return "OpenFailed";
    }
    return "?";
}

// Every field, so a failure shows the whole value.
std::string describe(const UpdateOutcome& o)
{
    return std::string(kindName(o.kind)) + " port=" + o.port.toStdString() + " line=" + std::to_string(o.line) +
           "/" + std::to_string(o.lines) + " accepted=" + std::to_string(o.accepted) +
           " resent=" + std::to_string(o.resent) + " ms=" + std::to_string(o.msWithoutProgress) +
           " refusals=" + std::to_string(o.refusals) + " answers=" + std::to_string(o.answers) +
           " copies=" + std::to_string(o.copies) + " signal=" + std::to_string(o.signal) +
           " openError=" + std::to_string(o.openError);
}

struct EndingCase {
    const char* name;
    QByteArray file;
    ScriptedDevice::Script device;
    // How long the device plays before `then` (0: nothing is done, the update ends by itself).
    int playMs;
    std::function<void(UpdateJob&, FakeSerial&)> then;
    // The value as the job must tell it, written out by hand.
    std::string expected;
};

void PrintTo(const EndingCase& c, std::ostream* os)
{
    *os << c.name;
}

class JobOutcome : public EngineFixture, public ::testing::WithParamInterface<EndingCase> {
protected:
    ScriptedDevice device{clock, *serial};
};

TEST_P(JobOutcome, TellsHowTheUpdateEndedOnceWithWhereItStood)
{
    const EndingCase& c = GetParam();
    start(c.file);
    const auto going = [this] { return session->snapshot().updating; };
    if (c.then) {
        device.run(c.device, going, c.playMs);
        ASSERT_TRUE(session->snapshot().updating) << "ended before the test could end it";
        c.then(*job, *serial);
    }
    device.run(c.device, going, 30000);
    ASSERT_FALSE(session->snapshot().updating);
    const size_t writes = serial->writes.size();
    clock.advance(10000);

    ASSERT_EQ(events.outcomes.size(), 1);
    EXPECT_EQ(describe(events.outcomes.front()), c.expected);
    // Nothing more goes out once the update has ended.
    EXPECT_EQ(serial->writes.size(), writes);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, JobOutcome,
    ::testing::Values(
        EndingCase{"completed", "a\nb\nc\n;\n", [](const QByteArray&, int) { return kAckXon; }, 0, nullptr,
                   "Completed port=ttyUSB0 line=3/3 accepted=3 resent=0 ms=0 refusals=0 answers=0 copies=0 signal=0 "
                   "openError=0"},
        // Line a refused once then taken; line b unanswered for a second, then taken.
        EndingCase{"completed_after_a_refusal_and_a_silence", "a\nb\n;\n",
                   [](const QByteArray&, int n) { return n == 1 ? kXon : n == 3 ? QByteArray() : kAckXon; }, 0,
                   nullptr,
                   "Completed port=ttyUSB0 line=2/2 accepted=2 resent=2 ms=0 refusals=0 answers=0 copies=0 signal=0 "
                   "openError=0"},
        // Every line is in by 2.5 s, and the end waits out a second's silence: a stray answer then is
        // a fourth answer to three copies.
        EndingCase{"slipped_by_a_stray_answer", "a\nb\nc\n;\n", [](const QByteArray&, int) { return kAckXon; },
                   2500, [](UpdateJob&, FakeSerial& serial) { serial.feed(kAckXon); },
                   "Slipped port=ttyUSB0 line=3/3 accepted=3 resent=0 ms=0 refusals=0 answers=4 copies=3 signal=0 "
                   "openError=0"},
        // Line a taken at 2 s, line b written at once and never answered: half a second since.
        EndingCase{"disconnected_mid_update", "a\nb\nc\n;\n",
                   [](const QByteArray&, int n) { return n == 1 ? kAckXon : QByteArray(); }, 2500,
                   [](UpdateJob&, FakeSerial& serial) { serial.unplug(); },
                   "Disconnected port=ttyUSB0 line=2/3 accepted=1 resent=0 ms=500 refusals=0 answers=0 copies=0 "
                   "signal=0 openError=0"},
        // Line b sent again after its second of silence, then the signal, 1.5 s after line a was taken.
        EndingCase{"stopped_by_a_signal", "a\nb\nc\n;\n",
                   [](const QByteArray&, int n) { return n == 1 ? kAckXon : QByteArray(); }, 3500,
                   [](UpdateJob& job, FakeSerial&) { job.stop(UpdateOutcome::Kind::Stopped, SIGTERM); },
                   "Stopped port=ttyUSB0 line=2/3 accepted=1 resent=1 ms=1500 refusals=0 answers=0 copies=0 signal=" +
                       std::to_string(SIGTERM) + " openError=0"},
        // The clock of no progress runs from the start command until the first line.
        EndingCase{"stopped_in_the_start_delay", "a\nb\nc\n;\n", [](const QByteArray&, int) { return kAckXon; },
                   1000, [](UpdateJob& job, FakeSerial&) { job.stop(UpdateOutcome::Kind::Stopped, SIGINT); },
                   "Stopped port=ttyUSB0 line=0/3 accepted=0 resent=0 ms=1000 refusals=0 answers=0 copies=0 signal=" +
                       std::to_string(SIGINT) + " openError=0"},
        // Line a written at 2 s and every second after, never answered: 9.5 s without progress.
        EndingCase{"silent_device", "a\nb\nc\n;\n", [](const QByteArray&, int) { return QByteArray(); }, 11500,
                   [](UpdateJob& job, FakeSerial&) { job.stop(UpdateOutcome::Kind::Silent); },
                   "Silent port=ttyUSB0 line=1/3 accepted=0 resent=9 ms=9500 refusals=0 answers=0 copies=0 signal=0 "
                   "openError=0"},
        // Each refusal (at 2, 3, 4 and 5 s) sends line a again at once, and that copy goes
        // unanswered for a second: four refusals, seven copies written again.
        EndingCase{"refusing_device", "a\nb\nc\n;\n",
                   [](const QByteArray&, int n) { return n % 2 == 1 ? kXon : QByteArray(); }, 5500,
                   [](UpdateJob& job, FakeSerial&) { job.stop(UpdateOutcome::Kind::Silent); },
                   "Refusing port=ttyUSB0 line=1/3 accepted=0 resent=7 ms=3500 refusals=4 answers=0 copies=0 "
                   "signal=0 openError=0"}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

using JobEnding = EngineFixture;

TEST_F(JobEnding, AStopByTheFaceClosesThePortAndReturnsWhatItTold)
{
    start("a\nb\n;\n");
    clock.advance(2500);
    const UpdateOutcome told = job->stop(UpdateOutcome::Kind::Stopped, SIGTERM);
    EXPECT_FALSE(serial->IsOpen());
    ASSERT_EQ(events.outcomes.size(), 1);
    EXPECT_EQ(describe(events.outcomes.front()), describe(told));
}

TEST_F(JobEnding, AFailedOpenNamesThePortTriedAndTheServicesCode)
{
    connect(QStringLiteral("ttyUSB0"));
    system.add(QStringLiteral("ttyUSB1"));
    serial->failingPaths.insert(QStringLiteral("/dev/ttyUSB1"), kSerialDeviceBusy);
    EXPECT_FALSE(job->open(system.ports.back()));
    const UpdateOutcome failed = job->openFailure();
    EXPECT_EQ(failed.kind, UpdateOutcome::Kind::OpenFailed);
    EXPECT_EQ(failed.port, "ttyUSB1");
    EXPECT_EQ(failed.path, "/dev/ttyUSB1");
    EXPECT_EQ(failed.openError, kSerialDeviceBusy);
    // No update began, so none ended: the face says it.
    EXPECT_TRUE(events.outcomes.isEmpty());
    // The working line stays the port.
    ASSERT_TRUE(serial->serialPort());
    EXPECT_EQ(serial->serialPort()->Name, "ttyUSB0");
}

TEST_F(JobEnding, AStallIsSaidWithoutEndingTheUpdate)
{
    start("a\nb\n;\n");
    clock.advance(2000 + 4200);
    const UpdateOutcome stall = job->stall();
    EXPECT_EQ(describe(stall), "Silent port=ttyUSB0 line=1/2 accepted=0 resent=4 ms=4200 refusals=0 answers=0 "
                               "copies=0 signal=0 openError=0");
    EXPECT_TRUE(session->snapshot().updating);
    EXPECT_TRUE(events.outcomes.isEmpty());
}

} // namespace
} // namespace tovrel::testing
