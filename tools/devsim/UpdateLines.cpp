// What the device does with an update line: whether it sees it at all, how
// it judges it and when its answer goes out.

#include "Simulator.h"

#include <algorithm>

namespace devsim {

namespace {

using std::chrono::milliseconds;

constexpr char kAck = 0x06;
constexpr char kXon = 0x11;

}  // namespace

void Simulator::handleLine(const std::string& line, TimePoint now, TimePoint lineEnd)
{
    const std::string hex = line.empty() ? "-" : toHex(line);
    ++wireLines_;
    if (std::count(opt_.loseLines.begin(), opt_.loseLines.end(), wireLines_) > 0) {
        log_.record("line " + hex + " lost");
        return;
    }

    ++lines_;
    lastUpdateLine_ = now;
    // The unplugging line gets no answer and is not judged, since both come further down.
    if (opt_.unplugAfterLines > 0 && lines_ == opt_.unplugAfterLines) {
        log_.record("line " + hex + " unplug");
        unplug();
        return;
    }
    const auto index = static_cast<std::size_t>(lines_ - 1);
    Behaviour behaviour = index < opt_.script.size() ? opt_.script[index] : opt_.fallback;
    std::string entry = behaviour.name();
    bool accepted = behaviour.accepts();
    if (expect_) {
        const Expectation::Verdict verdict = expect_->judge(line, behaviour.accepts());
        switch (verdict.kind) {
        case Expectation::Verdict::Kind::Next: break;
        case Expectation::Verdict::Kind::Repeat:
            // A repeat still uses up its script entry, because lines_ has already moved on.
            // Clearing accepted keeps its ACK from carrying the line a second time.
            behaviour = Behaviour{};
            entry = "repeat";
            accepted = false;
            break;
        case Expectation::Verdict::Kind::Unexpected:
            // accepted may stay true here, but a Nak sends no write that carries an ACK, so no
            // line is attached.
            behaviour = Behaviour{Behaviour::Kind::Nak};
            entry = "unexpected " + verdict.expected;
            break;
        case Expectation::Verdict::Kind::Refused:
            behaviour = Behaviour{Behaviour::Kind::Nak};
            entry = "refused";
            break;
        }
    }
    log_.record("line " + hex + " " + entry);

    if (opt_.processMs <= 0) {
        answer(behaviour, accepted, line, lineEnd);
        return;
    }
    // One line at a time: this one waits until the one before has answered.
    const TimePoint done = std::max(lineEnd, busyUntil_) + milliseconds(opt_.processMs);
    // The behaviour's own delay counts as busy time too. With processMs 100, a line ending at 0
    // with a Delay of 50 is done at 100 and answered at 150; a line ending at 20 is then done at
    // 250.
    busyUntil_ = answer(behaviour, accepted, line, done);
}

TimePoint Simulator::answer(const Behaviour& behaviour, bool accepted, const std::string& line,
                            TimePoint at)
{
    const std::string ack(1, kAck);
    const std::string xon(1, kXon);
    const std::string both = ack + xon;
    const TimePoint later = at + milliseconds(behaviour.ms);

    auto send = [&](TimePoint due, const std::string& bytes, bool carriesAck) {
        Job job;
        job.bytes = bytes;
        if (carriesAck && accepted)
            job.acceptedLine = line;
        schedule(due, std::move(job));
    };

    switch (behaviour.kind) {
    case Behaviour::Kind::Ack: send(at, both, true); break;
    case Behaviour::Kind::Nak: send(at, xon, false); break;
    case Behaviour::Kind::Silent: break;
    case Behaviour::Kind::Split:
        send(at, ack, true);
        send(later, xon, false);
        break;
    case Behaviour::Kind::XonFirst:
        send(at, xon, false);
        send(later, ack, true);
        break;
    case Behaviour::Kind::Double:
        send(at, both, true);
        // The second ACK carries no line, so one received line is attached to one write.
        send(later, both, false);
        break;
    case Behaviour::Kind::Noise: send(at, "?#" + both, true); break;
    case Behaviour::Kind::Delay: send(later, both, true); break;
    }
    // Silent sends nothing but still returns this time, so with processMs set the next line waits
    // for it.
    return later;
}

}  // namespace devsim
