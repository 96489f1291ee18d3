#include "Simulator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <vector>

#include <poll.h>

namespace devsim {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr char kAck = 0x06;
constexpr char kXon = 0x11;

constexpr milliseconds kDataIdleFlush{100};
// We hold a slave fd, so the master should never hang up; if it does anyway,
// poll would report it at once, and retrying at this pace avoids spinning.
constexpr milliseconds kHangupBackoff{50};
constexpr std::size_t kFloodFill = 1024;
constexpr std::size_t kReadBuffer = 4096;
// A host that does not read fills the pty; past this backlog a data line is
// skipped instead of piling up stale lines in memory.
constexpr std::size_t kDataBacklog = 4096;
// What an FTDI chip sends at once when it fills: a 64-byte USB packet less its 2 status bytes.
constexpr std::size_t kAdapterPacket = 62;

}  // namespace

Simulator::Simulator(const Options& options, const sigset_t& waitMask,
                     const volatile std::sig_atomic_t& stop)
    : opt_(options), waitMask_(waitMask), stop_(stop), log_(options.verbose)
{
    if (opt_.baud > 0) {
        const nanoseconds byteTime(10LL * 1000000000LL / opt_.baud);
        rxWire_ = Wire(byteTime);
        txWire_ = Wire(byteTime);
    }
    if (!opt_.expectPath.empty())
        expect_.emplace(opt_.expectLines, opt_.refuseLines);
}

int Simulator::run()
{
    if (!setUp())
        return 1;

    std::printf("ready %s\n", opt_.link.c_str());
    std::fflush(stdout);
    log_.note("ready, slave " + pty_.slaveName());

    resumeData(started_);

    while (stop_ == 0 && !unplugged_) {
        const TimePoint now = Clock::now();
        runTimers(now);
        if (opt_.flood)
            refillFlood();
        if (!flushOutput(now))
            return 1;

        const bool hungUp = now < hangupUntil_;
        pollfd pfd{};
        pfd.fd = hungUp ? -1 : pty_.master();
        // Flooding always wants to write: room in the pty is the signal to refill.
        const bool wantWrite = opt_.flood || !out_.empty();
        // While paced reads are due, the clock alone says when to read next.
        const bool pacing = opt_.slowRead && rxPending_;
        pfd.events = static_cast<short>((pacing ? 0 : POLLIN) | (wantWrite ? POLLOUT : 0));

        timespec timeout{};
        const auto deadline = nextDeadline(now);
        if (deadline) {
            const auto wait = std::max(nanoseconds(0), *deadline - now);
            timeout.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
            timeout.tv_nsec = static_cast<long>(wait.count() % 1000000000);
        }
        const int ready = ppoll(&pfd, 1, deadline ? &timeout : nullptr, &waitMask_);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            std::perror("tovrel-devsim: ppoll");
            return 1;
        }
        if (opt_.slowRead) {
            if (!readPaced(Clock::now(), pfd.revents))
                return 1;
        } else if (pfd.revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!readInput(Clock::now(), kReadBuffer))
                return 1;
        }
    }

    if (stop_ != 0)
        log_.note("stopping on signal " + std::to_string(stop_));
    shutDown();
    return 0;
}

bool Simulator::setUp()
{
    started_ = Clock::now();
    return log_.open(opt_.recordPath, opt_.acceptedPath, started_) && pty_.open()
           && pty_.makeLink(opt_.link);
}

void Simulator::shutDown()
{
    if (expect_)
        log_.record("summary " + expect_->summary());
    pty_.close();
    log_.close();
}

void Simulator::unplug()
{
    log_.note("unplugging");
    pty_.close();
    unplugged_ = true;
}

bool Simulator::readPaced(TimePoint now, short revents)
{
    if (!rxPending_ && (revents & (POLLIN | POLLHUP | POLLERR))) {
        rxWire_.resume(now);
        rxPending_ = true;
    }
    if (!rxPending_ || now < hangupUntil_)
        return true;
    const std::size_t through = rxWire_.throughBy(now);
    return through == 0 || readInput(now, through);
}

bool Simulator::readInput(TimePoint now, std::size_t limit)
{
    char buf[kReadBuffer];
    const std::size_t want = std::min(limit, sizeof buf);
    std::size_t n = 0;
    const Pty::Io io = pty_.read(buf, want, n);
    // Fewer bytes than the line has carried: the host's queue is empty and
    // the line goes idle after the last of them.
    if (n < want)
        rxPending_ = false;
    switch (io) {
    case Pty::Io::Done: break;
    case Pty::Io::WouldBlock: return true;
    case Pty::Io::Hangup:
        backOff(now, "master reports hangup");
        return true;
    case Pty::Io::Failed: return false;
    }

    lastRx_ = now;
    // Paced bytes continue the line's unbroken run; others were taken at
    // once, so they cross the line from now on.
    const TimePoint from = opt_.slowRead ? TimePoint{} : now;
    std::vector<RxEvent> events;
    for (std::size_t i = 0; i < n && !unplugged_; ++i) {
        const TimePoint end = rxWire_.emulated() ? rxWire_.carry(from, 1) : now;
        events.clear();
        rx_.feed(buf[i], events);
        for (const RxEvent& event : events) {
            handle(event, now, end);
            if (unplugged_)
                break;
        }
    }
    return true;
}

void Simulator::handle(const RxEvent& event, TimePoint now, TimePoint lineEnd)
{
    switch (event.kind) {
    case RxEvent::Kind::Partial:
        log_.record("partial " + toHex(event.bytes));
        return;
    case RxEvent::Kind::Data:
        log_.record("data " + toHex(event.bytes));
        return;
    case RxEvent::Kind::Start:
        log_.record("start");
        lastUpdateLine_ = now;
        if (expect_)
            expect_->restart();
        startStorm(now);
        return;
    case RxEvent::Kind::Line:
        handleLine(event.bytes, now, lineEnd);
        return;
    }
}

void Simulator::schedule(TimePoint due, Job job)
{
    timed_.emplace(due, std::move(job));
}

void Simulator::runTimers(TimePoint now)
{
    while (!timed_.empty() && timed_.begin()->first <= now && !unplugged_) {
        auto node = timed_.extract(timed_.begin());
        switch (node.mapped().kind) {
        case Job::Kind::Write: release(node.key(), std::move(node.mapped())); break;
        case Job::Kind::DataTick: dataTick(now); break;
        case Job::Kind::XonTick: stormTick(node.key()); break;
        }
    }
    while (!wire_.empty() && wire_.front().first <= now) {
        deliver(wire_.front().second, wire_.front().first);
        wire_.pop_front();
    }
    if (!held_.empty() && now >= heldUntil_) {
        out_ += held_;
        held_.clear();
    }

    if (rx_.inUpdate() && opt_.updateTimeoutMs > 0
        && now >= lastUpdateLine_ + milliseconds(opt_.updateTimeoutMs)) {
        rx_.leaveUpdate();
        log_.record("end");
        cancel(Job::Kind::XonTick);
        resumeData(now);
    }

    if (rx_.hasDataToFlush() && now >= lastRx_ + kDataIdleFlush) {
        std::vector<RxEvent> events;
        rx_.flushData(events);
        for (const RxEvent& event : events)
            handle(event, now, now);
    }
}

void Simulator::release(TimePoint due, Job job)
{
    if (!txWire_.emulated()) {
        deliver(job, due);
        return;
    }
    // Counted from when the write was due, not from when the loop got to it,
    // so a late wake-up does not stretch the emulated line.
    const TimePoint through = txWire_.carry(due, job.bytes.size());
    wire_.emplace_back(through, std::move(job));
}

void Simulator::deliver(const Job& job, TimePoint at)
{
    if (job.acceptedLine) {
        log_.accept(*job.acceptedLine);
        ++acceptedLines_;
        if (opt_.reportAccepted > 0) {
            const std::size_t ack = job.bytes.find(kAck);
            const std::uint64_t ackAt =
                handed_ + out_.size() + held_.size() + (ack == std::string::npos ? 0 : ack);
            if (acceptedLines_ == 1)
                firstAckAt_ = ackAt;
            if (acceptedLines_ == opt_.reportAccepted)
                reportAckAt_ = ackAt;
        }
    }
    if (opt_.verbose)
        log_.note("send " + toHex(job.bytes));
    if (opt_.adapterLatencyMs == 0) {
        out_ += job.bytes;
        return;
    }
    if (held_.empty()) {
        // The timer runs from the start, whether or not anything waits: the next tick after the
        // bytes came in.
        const milliseconds period(opt_.adapterLatencyMs);
        heldUntil_ = started_ + period * ((at - started_) / period + 1);
    }
    held_ += job.bytes;
    const std::size_t fullPackets = held_.size() / kAdapterPacket * kAdapterPacket;
    out_.append(held_, 0, fullPackets);
    held_.erase(0, fullPackets);
}

void Simulator::dataTick(TimePoint now)
{
    if (rx_.inUpdate() || opt_.dataLines.empty())
        return;
    if (opt_.dataCount >= 0 && dataSent_ >= opt_.dataCount)
        return;

    TimePoint lineEnd = now;
    if (out_.size() > kDataBacklog) {
        log_.note("host is not reading; data line skipped");
    } else {
        const std::string line = opt_.dataLines[dataIndex_++ % opt_.dataLines.size()] + '\r';
        ++dataSent_;
        const std::size_t step = opt_.chunk > 0 ? static_cast<std::size_t>(opt_.chunk) : line.size();
        for (std::size_t pos = 0; pos < line.size(); pos += step) {
            if (pos > 0)
                lineEnd += milliseconds(opt_.chunkGapMs);
            Job job;
            job.bytes = line.substr(pos, step);
            schedule(lineEnd, std::move(job));
        }
    }
    if (opt_.dataCount < 0 || dataSent_ < opt_.dataCount) {
        Job tick;
        tick.kind = Job::Kind::DataTick;
        schedule(lineEnd + milliseconds(opt_.dataIntervalMs), std::move(tick));
    }
}

void Simulator::resumeData(TimePoint now)
{
    if (opt_.flood || opt_.dataLines.empty())
        return;
    restartTicks(Job::Kind::DataTick, now + milliseconds(opt_.dataDelayMs));
}

void Simulator::startStorm(TimePoint now)
{
    if (opt_.xonStormMs == 0)
        return;
    restartTicks(Job::Kind::XonTick, now + milliseconds(opt_.xonStormMs));
}

void Simulator::backOff(TimePoint now, const char* why)
{
    log_.note(std::string(why) + "; retrying shortly");
    hangupUntil_ = now + kHangupBackoff;
}

void Simulator::restartTicks(Job::Kind kind, TimePoint first)
{
    cancel(kind);
    Job tick;
    tick.kind = kind;
    schedule(first, std::move(tick));
}

void Simulator::stormTick(TimePoint due)
{
    if (!rx_.inUpdate())
        return;
    const TimePoint next = due + milliseconds(opt_.xonStormMs);
    // Bounded like data lines: neither a host that does not read nor a line
    // slower than the storm may pile up XONs without end.
    if (out_.size() > kDataBacklog) {
        log_.note("host is not reading; storm XON skipped");
    } else if (txWire_.freeAt() > next) {
        log_.note("line is busy; storm XON skipped");
    } else {
        Job xon;
        xon.bytes.assign(1, kXon);
        release(due, std::move(xon));
    }
    // From when it was due, so a late wake-up does not slow the storm.
    Job tick;
    tick.kind = Job::Kind::XonTick;
    schedule(next, std::move(tick));
}

void Simulator::cancel(Job::Kind kind)
{
    for (auto it = timed_.begin(); it != timed_.end();) {
        if (it->second.kind == kind)
            it = timed_.erase(it);
        else
            ++it;
    }
}

void Simulator::refillFlood()
{
    static const std::string kFloodLine = "flood";
    while (out_.size() < kFloodFill) {
        if (rx_.inUpdate()) {
            out_.append(64, '~');
        } else {
            const std::string& line = opt_.dataLines.empty()
                                          ? kFloodLine
                                          : opt_.dataLines[floodIndex_++ % opt_.dataLines.size()];
            out_ += line;
            out_ += '\r';
        }
    }
}

bool Simulator::flushOutput(TimePoint now)
{
    while (!out_.empty() && now >= hangupUntil_) {
        // Read before the write: read after it, a preemption between the two could date the
        // hand-off after the host has already read the answer.
        const bool timing = firstAckAt_ || reportAckAt_;
        const TimePoint handing = timing ? Clock::now() : now;
        std::size_t n = 0;
        switch (pty_.write(out_.data(), out_.size(), n)) {
        case Pty::Io::Done:
            out_.erase(0, n);
            handed_ += n;
            if (timing)
                reportHandedAcks(handing);
            break;
        case Pty::Io::WouldBlock: return true;
        case Pty::Io::Hangup:
            backOff(now, "master write reports hangup");
            return true;
        case Pty::Io::Failed: return false;
        }
    }
    return true;
}

void Simulator::reportHandedAcks(TimePoint handing)
{
    using std::chrono::microseconds;
    const long long us = std::chrono::duration_cast<microseconds>(handing - started_).count();
    if (firstAckAt_ && handed_ > *firstAckAt_) {
        firstAckUs_ = us;
        firstAckAt_.reset();
    }
    if (reportAckAt_ && handed_ > *reportAckAt_) {
        reportAckAt_.reset();
        std::printf("accepted %ld %lld %lld\n", opt_.reportAccepted, firstAckUs_, us);
        std::fflush(stdout);
        log_.note("reported accepted line " + std::to_string(opt_.reportAccepted));
    }
}

std::optional<TimePoint> Simulator::nextDeadline(TimePoint now) const
{
    std::optional<TimePoint> deadline;
    auto consider = [&deadline](TimePoint t) {
        if (!deadline || t < *deadline)
            deadline = t;
    };
    if (!timed_.empty()) {
        // The host sees a write only once the line has carried it, and release() dates the carry
        // from when the write was due: waking then, not when it is due, saves a wake-up an answer.
        const auto first = timed_.begin();
        if (first->second.kind == Job::Kind::Write && txWire_.emulated()) {
            consider(txWire_.throughIf(first->first, first->second.bytes.size()));
            if (std::next(first) != timed_.end())
                consider(std::next(first)->first);
        } else {
            consider(first->first);
        }
    }
    if (!wire_.empty())
        consider(wire_.front().first);
    if (!held_.empty())
        consider(heldUntil_);
    if (rx_.inUpdate() && opt_.updateTimeoutMs > 0)
        consider(lastUpdateLine_ + milliseconds(opt_.updateTimeoutMs));
    if (rx_.hasDataToFlush())
        consider(lastRx_ + kDataIdleFlush);
    if (now < hangupUntil_)
        consider(hangupUntil_);
    else if (opt_.slowRead && rxPending_)
        consider(rxWire_.nextThrough());
    return deadline;
}

}  // namespace devsim
