// tovrel-devsim: a Tovrel device on a pseudo-terminal, for tests and manual
// runs of the utility. See --help for the command line and the record format.

#include "Options.h"
#include "Receiver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace devsim {
namespace {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr char kAck = 0x06;
constexpr char kXon = 0x11;

constexpr milliseconds kDataIdleFlush{100};
// We hold a slave fd, so the master should never hang up; if it does anyway,
// poll would report it at once, and retrying at this pace avoids spinning.
constexpr milliseconds kHangupBackoff{50};
constexpr std::size_t kFloodFill = 1024;
// A host that does not read fills the pty; past this backlog a data line is
// skipped instead of piling up stale lines in memory.
constexpr std::size_t kDataBacklog = 4096;

volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void onStopSignal(int sig)
{
    g_stopSignal = sig;
}

std::string toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        hex += digits[b >> 4];
        hex += digits[b & 0x0f];
    }
    return hex;
}

struct Job {
    enum class Kind { Write, DataTick };

    Kind kind = Kind::Write;
    std::string bytes;
    // Set on the write that carries a line's ACK: the line goes to the
    // accepted file just before that write is sent.
    std::optional<std::string> acceptedLine;
};

class Simulator {
public:
    Simulator(const Options& options, const sigset_t& waitMask)
        : opt_(options), waitMask_(waitMask)
    {
    }
    ~Simulator() { shutDown(); }

    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    int run();

private:
    bool setUp();
    bool openPty();
    bool makeLink();
    void removeLink();
    void shutDown();
    void unplug();

    bool readInput(TimePoint now);
    void handle(const RxEvent& event, TimePoint now, TimePoint lineEnd);
    void answer(const Behaviour& behaviour, const std::string& line, TimePoint at);
    void schedule(TimePoint due, Job job);
    void runTimers(TimePoint now);
    void release(TimePoint due, Job job);
    void deliver(const Job& job);
    void dataTick(TimePoint now);
    void resumeData(TimePoint now);
    void cancelDataTicks();
    void refillFlood();
    bool flushOutput(TimePoint now);
    std::optional<TimePoint> nextDeadline(TimePoint now) const;

    void record(const std::string& entry);
    void note(const std::string& text) const;

    const Options& opt_;
    sigset_t waitMask_;

    FILE* record_ = nullptr;
    FILE* accepted_ = nullptr;
    int master_ = -1;
    int slave_ = -1;
    std::string slaveName_;
    bool linkMade_ = false;
    bool unplugged_ = false;

    Receiver rx_;
    std::multimap<TimePoint, Job> timed_;  // equal keys keep insertion order
    std::deque<std::pair<TimePoint, Job>> wire_;
    std::string out_;

    nanoseconds byteTime_{0};
    TimePoint rxWireFree_{};
    TimePoint txWireFree_{};
    TimePoint started_{};
    TimePoint lastRx_{};
    TimePoint lastUpdateLine_{};
    TimePoint hangupUntil_{};

    long lines_ = 0;
    long dataSent_ = 0;
    std::size_t dataIndex_ = 0;
    std::size_t floodIndex_ = 0;
};

int Simulator::run()
{
    if (!setUp())
        return 1;

    std::printf("ready %s\n", opt_.link.c_str());
    std::fflush(stdout);
    note("ready, slave " + slaveName_);

    resumeData(started_);

    while (g_stopSignal == 0 && !unplugged_) {
        const TimePoint now = Clock::now();
        runTimers(now);
        if (opt_.flood)
            refillFlood();
        if (!flushOutput(now))
            return 1;

        const bool hungUp = now < hangupUntil_;
        pollfd pfd{};
        pfd.fd = hungUp ? -1 : master_;
        // Flooding always wants to write: room in the pty is the signal to refill.
        const bool wantWrite = opt_.flood || !out_.empty();
        pfd.events = static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0));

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
        if (pfd.revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!readInput(Clock::now()))
                return 1;
        }
    }

    if (g_stopSignal != 0)
        note("stopping on signal " + std::to_string(g_stopSignal));
    shutDown();
    return 0;
}

bool Simulator::setUp()
{
    started_ = Clock::now();
    if (opt_.baud > 0)
        byteTime_ = nanoseconds(10LL * 1000000000LL / opt_.baud);

    // An output file that was asked for must open; one that was not stays null.
    auto openOutput = [](const std::string& path, std::FILE*& file) {
        if (path.empty())
            return true;
        file = std::fopen(path.c_str(), "wb");
        if (!file)
            std::fprintf(stderr, "tovrel-devsim: %s: %s\n", path.c_str(), std::strerror(errno));
        return file != nullptr;
    };
    if (!openOutput(opt_.recordPath, record_) || !openOutput(opt_.acceptedPath, accepted_))
        return false;
    return openPty() && makeLink();
}

bool Simulator::openPty()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        std::perror("tovrel-devsim: pseudo-terminal");
        return false;
    }
    const char* name = ptsname(master_);
    if (!name) {
        std::perror("tovrel-devsim: ptsname");
        return false;
    }
    slaveName_ = name;

    const int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
        std::perror("tovrel-devsim: fcntl");
        return false;
    }

    // Held for the whole run: with no slave open the master reports hangups,
    // and the raw settings below would be lost whenever the host closes.
    slave_ = open(name, O_RDWR | O_NOCTTY);
    if (slave_ < 0) {
        std::fprintf(stderr, "tovrel-devsim: %s: %s\n", name, std::strerror(errno));
        return false;
    }
    termios tio{};
    if (tcgetattr(slave_, &tio) != 0) {
        std::perror("tovrel-devsim: tcgetattr");
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(slave_, TCSANOW, &tio) != 0) {
        std::perror("tovrel-devsim: tcsetattr");
        return false;
    }
    return true;
}

bool Simulator::makeLink()
{
    const std::string& link = opt_.link;
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "tovrel-devsim: %s exists and is not a symlink\n", link.c_str());
            return false;
        }
    } else if (errno != ENOENT) {
        std::fprintf(stderr, "tovrel-devsim: %s: %s\n", link.c_str(), std::strerror(errno));
        return false;
    }

    // rename() replaces a stale link atomically, so a host polling for PATH
    // never sees it missing or pointing at a dead pty.
    const std::string temp = link + ".devsim-" + std::to_string(getpid());
    unlink(temp.c_str());
    if (symlink(slaveName_.c_str(), temp.c_str()) != 0) {
        std::fprintf(stderr, "tovrel-devsim: %s: %s\n", temp.c_str(), std::strerror(errno));
        return false;
    }
    if (rename(temp.c_str(), link.c_str()) != 0) {
        std::fprintf(stderr, "tovrel-devsim: %s: %s\n", link.c_str(), std::strerror(errno));
        unlink(temp.c_str());
        return false;
    }
    linkMade_ = true;
    return true;
}

void Simulator::removeLink()
{
    if (!linkMade_)
        return;
    linkMade_ = false;
    // Leave the path alone if someone has since pointed it elsewhere.
    char target[PATH_MAX];
    const ssize_t n = readlink(opt_.link.c_str(), target, sizeof target);
    if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == slaveName_)
        unlink(opt_.link.c_str());
}

void Simulator::shutDown()
{
    removeLink();
    if (master_ >= 0)
        close(master_);
    if (slave_ >= 0)
        close(slave_);
    master_ = slave_ = -1;
    if (record_)
        std::fclose(record_);
    if (accepted_)
        std::fclose(accepted_);
    record_ = accepted_ = nullptr;
}

void Simulator::unplug()
{
    note("unplugging");
    // The link goes first so that a host which sees its port die finds the
    // path already gone.
    removeLink();
    close(master_);
    close(slave_);
    master_ = slave_ = -1;
    unplugged_ = true;
}

bool Simulator::readInput(TimePoint now)
{
    char buf[4096];
    ssize_t n;
    do {
        n = read(master_, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);

    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
    if (n == 0 || (n < 0 && errno == EIO)) {
        note("master reports hangup; retrying shortly");
        hangupUntil_ = now + kHangupBackoff;
        return true;
    }
    if (n < 0) {
        std::perror("tovrel-devsim: read");
        return false;
    }

    lastRx_ = now;
    std::vector<RxEvent> events;
    for (ssize_t i = 0; i < n && !unplugged_; ++i) {
        TimePoint end = now;
        if (byteTime_.count() > 0) {
            rxWireFree_ = std::max(rxWireFree_, now) + byteTime_;
            end = rxWireFree_;
        }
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
        record("partial " + toHex(event.bytes));
        return;
    case RxEvent::Kind::Data:
        record("data " + toHex(event.bytes));
        return;
    case RxEvent::Kind::Start:
        record("start");
        lastUpdateLine_ = now;
        return;
    case RxEvent::Kind::Line:
        break;
    }

    ++lines_;
    lastUpdateLine_ = now;
    const std::string hex = event.bytes.empty() ? "-" : toHex(event.bytes);
    if (opt_.unplugAfterLines > 0 && lines_ == opt_.unplugAfterLines) {
        record("line " + hex + " unplug");
        unplug();
        return;
    }
    const auto index = static_cast<std::size_t>(lines_ - 1);
    const Behaviour& behaviour = index < opt_.script.size() ? opt_.script[index] : opt_.fallback;
    record("line " + hex + " " + behaviour.name());
    answer(behaviour, event.bytes, lineEnd);
}

void Simulator::answer(const Behaviour& behaviour, const std::string& line, TimePoint at)
{
    const std::string ack(1, kAck);
    const std::string xon(1, kXon);
    const std::string both = ack + xon;
    const TimePoint later = at + milliseconds(behaviour.ms);

    auto send = [&](TimePoint due, const std::string& bytes, bool carriesAck) {
        Job job;
        job.bytes = bytes;
        if (carriesAck)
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
        send(later, both, false);
        break;
    case Behaviour::Kind::Noise: send(at, "?#" + both, true); break;
    case Behaviour::Kind::Delay: send(later, both, true); break;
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
        if (node.mapped().kind == Job::Kind::DataTick)
            dataTick(now);
        else
            release(node.key(), std::move(node.mapped()));
    }
    while (!wire_.empty() && wire_.front().first <= now) {
        deliver(wire_.front().second);
        wire_.pop_front();
    }

    if (rx_.inUpdate() && opt_.updateTimeoutMs > 0
        && now >= lastUpdateLine_ + milliseconds(opt_.updateTimeoutMs)) {
        rx_.leaveUpdate();
        record("end");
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
    if (byteTime_.count() == 0) {
        deliver(job);
        return;
    }
    // Counted from when the write was due, not from when the loop got to it,
    // so a late wake-up does not stretch the emulated line.
    txWireFree_ = std::max(due, txWireFree_)
                  + byteTime_ * static_cast<long long>(job.bytes.size());
    wire_.emplace_back(txWireFree_, std::move(job));
}

void Simulator::deliver(const Job& job)
{
    if (job.acceptedLine && accepted_) {
        std::fwrite(job.acceptedLine->data(), 1, job.acceptedLine->size(), accepted_);
        std::fputc('\r', accepted_);
        std::fflush(accepted_);
    }
    if (opt_.verbose)
        note("send " + toHex(job.bytes));
    out_ += job.bytes;
}

void Simulator::dataTick(TimePoint now)
{
    if (rx_.inUpdate() || opt_.dataLines.empty())
        return;
    if (opt_.dataCount >= 0 && dataSent_ >= opt_.dataCount)
        return;

    TimePoint lineEnd = now;
    if (out_.size() > kDataBacklog) {
        note("host is not reading; data line skipped");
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
    cancelDataTicks();
    Job tick;
    tick.kind = Job::Kind::DataTick;
    schedule(now + milliseconds(opt_.dataDelayMs), std::move(tick));
}

void Simulator::cancelDataTicks()
{
    for (auto it = timed_.begin(); it != timed_.end();) {
        if (it->second.kind == Job::Kind::DataTick)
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
        const ssize_t n = write(master_, out_.data(), out_.size());
        if (n > 0) {
            out_.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n < 0 && errno == EIO) {
            note("master write reports hangup; retrying shortly");
            hangupUntil_ = now + kHangupBackoff;
            return true;
        }
        std::perror("tovrel-devsim: write");
        return false;
    }
    return true;
}

std::optional<TimePoint> Simulator::nextDeadline(TimePoint now) const
{
    std::optional<TimePoint> deadline;
    auto consider = [&deadline](TimePoint t) {
        if (!deadline || t < *deadline)
            deadline = t;
    };
    if (!timed_.empty())
        consider(timed_.begin()->first);
    if (!wire_.empty())
        consider(wire_.front().first);
    if (rx_.inUpdate() && opt_.updateTimeoutMs > 0)
        consider(lastUpdateLine_ + milliseconds(opt_.updateTimeoutMs));
    if (rx_.hasDataToFlush())
        consider(lastRx_ + kDataIdleFlush);
    if (now < hangupUntil_)
        consider(hangupUntil_);
    return deadline;
}

void Simulator::record(const std::string& entry)
{
    note(entry);
    if (!record_)
        return;
    std::fputs(entry.c_str(), record_);
    std::fputc('\n', record_);
    std::fflush(record_);
}

void Simulator::note(const std::string& text) const
{
    if (!opt_.verbose)
        return;
    const auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - started_).count();
    std::fprintf(stderr, "devsim %7lld ms  %s\n", static_cast<long long>(ms), text.c_str());
}

}  // namespace
}  // namespace devsim

int main(int argc, char** argv)
{
    devsim::Options options;
    std::string error;
    switch (devsim::parseOptions(argc, argv, options, error)) {
    case devsim::ParseOutcome::Help:
        std::fputs(devsim::helpText(), stdout);
        return 0;
    case devsim::ParseOutcome::Error:
        std::fprintf(stderr, "tovrel-devsim: %s\nTry 'tovrel-devsim --help'.\n", error.c_str());
        return 2;
    case devsim::ParseOutcome::Run:
        break;
    }

    // The stop signals stay blocked except inside ppoll(), so one arriving
    // between the flag check and the wait cannot be lost.
    struct sigaction action {};
    action.sa_handler = devsim::onStopSignal;
    sigemptyset(&action.sa_mask);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &action, nullptr);
        sigaddset(&stopSignals, sig);
    }
    std::signal(SIGPIPE, SIG_IGN);

    sigset_t waitMask;
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    // A parent may have left them blocked; the wait must still see them.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        sigdelset(&waitMask, sig);

    devsim::Simulator simulator(options, waitMask);
    return simulator.run();
}
