#pragma once

#include "Clock.h"
#include "Expectation.h"
#include "Log.h"
#include "Options.h"
#include "Pty.h"
#include "Receiver.h"
#include "Wire.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace devsim {

// The simulated device: one loop that reads the host's bytes, answers them
// on schedule and sends data lines, all on one thread.
class Simulator {
public:
    // `stop` is set by the stop signals' handler; `waitMask` is the signal
    // mask to wait with, the one that lets those signals in.
    Simulator(const Options& options, const sigset_t& waitMask,
              const volatile std::sig_atomic_t& stop);

    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Exit code: 0 on a stop signal or an unplug, 1 on a runtime error.
    int run();

private:
    struct Job {
        enum class Kind { Write, DataTick, XonTick };

        Kind kind = Kind::Write;
        std::string bytes;
        // Set on the write that carries a line's ACK: the line goes to the
        // accepted file just before that write is sent.
        std::optional<std::string> acceptedLine;
    };

    bool setUp();
    void shutDown();
    void unplug();

    bool readPaced(TimePoint now, short revents);
    bool readInput(TimePoint now, std::size_t limit);
    void handle(const RxEvent& event, TimePoint now, TimePoint lineEnd);
    void handleLine(const std::string& line, TimePoint now, TimePoint lineEnd);
    // Returns when the answer's last write is due. `accepted`: its ACK takes
    // the line (a repeat's does not).
    TimePoint answer(const Behaviour& behaviour, bool accepted, const std::string& line,
                     TimePoint at);
    void schedule(TimePoint due, Job job);
    void runTimers(TimePoint now);
    void release(TimePoint due, Job job);
    // `at`: when the bytes are through the line and reach the adapter.
    void deliver(const Job& job, TimePoint at);
    void dataTick(TimePoint now);
    void resumeData(TimePoint now);
    void startStorm(TimePoint now);
    void stormTick(TimePoint due);
    void cancel(Job::Kind kind);
    // Drops the pending ticks of this kind and schedules the first of a new run.
    void restartTicks(Job::Kind kind, TimePoint first);
    // A hangup of the master: the pty is left alone for a moment rather than polled in a spin.
    void backOff(TimePoint now, const char* why);
    void refillFlood();
    bool flushOutput(TimePoint now);
    void reportHandedAcks(TimePoint handing);
    std::optional<TimePoint> nextDeadline(TimePoint now) const;

    const Options& opt_;
    sigset_t waitMask_;
    const volatile std::sig_atomic_t& stop_;

    Log log_;
    Pty pty_;
    bool unplugged_ = false;

    Receiver rx_;
    // --slow-read: the host has bytes in the pty that the line is still
    // carrying.
    bool rxPending_ = false;
    std::multimap<TimePoint, Job> timed_;  // equal keys keep insertion order
    std::deque<std::pair<TimePoint, Job>> wire_;
    std::string out_;
    // --adapter-latency: bytes the adapter holds, behind out_, until heldUntil_ (a tick of its
    // timer) or until they fill a packet.
    std::string held_;
    TimePoint heldUntil_{};
    // Bytes written to the pty over the run: out_ holds the ones after them.
    std::uint64_t handed_ = 0;

    // --report-accepted: where in the outgoing stream the first and the Nth
    // accepted line's ACK sit, until a write hands them to the pty.
    long acceptedLines_ = 0;
    std::optional<std::uint64_t> firstAckAt_;
    std::optional<std::uint64_t> reportAckAt_;
    long long firstAckUs_ = 0;

    Wire rxWire_;
    Wire txWire_;
    TimePoint started_{};
    TimePoint lastRx_{};
    TimePoint lastUpdateLine_{};
    TimePoint hangupUntil_{};

    std::optional<Expectation> expect_;
    // --process-ms: when the line being processed has its answer due.
    TimePoint busyUntil_{};

    long wireLines_ = 0;  // update lines the host sent, lost ones included
    long lines_ = 0;      // the ones the device received
    long dataSent_ = 0;
    std::size_t dataIndex_ = 0;
    std::size_t floodIndex_ = 0;
};

}  // namespace devsim
