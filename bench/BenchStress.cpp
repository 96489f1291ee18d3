// The window under pressure, through the test rig (offscreen) against the device simulator:
// (a) how fast it still answers `state` and how much memory it takes while the device streams
// data lines as fast as the pseudo-terminal takes them, beside the same with an idle device;
// (b) how many bytes it keeps queued, and its memory, while one 64 KiB line crawls over a slow
// line whose device sends lone XONs faster than the line drains.
#include "BenchSupport.h"

using namespace bench;

namespace {

// Measures the window's reply time, memory and queue by driving two child programs over their
// pipes, then prints the figures. Each measurement starts a fresh device simulator and, once that
// reports ready, a rig attached to its link; commands go to the rig as lines and each reply is
// read before the next command. The first two runs differ only in whether the device streams, so
// one is the yardstick for the other. The third follows a single update from the press until the
// queue is empty. A run that breaks off returns with ok still false, and main prints a failure for
// that half alone.
constexpr int kPhaseMs = 5000;
// Slept after each reply rather than kept as a fixed beat: a reply that takes 5 ms makes the next
// question come about 25 ms after the last.
constexpr int kStateGapMs = 20;
constexpr int kQueuedGapMs = 5;
constexpr int kLongLine = 64 * 1024;
constexpr int kSlowBaud = 230400;
constexpr int kStormMs = 20;
// Goes only into the estimate printed beside the measured update time; nothing here waits for it.
constexpr int kStartDelayMs = 2000;
// Both handed to the simulator and searched for in the last state reply, so the two uses must stay
// the same text.
const std::string kDataLine = "T=21.5C V=12.04 I=0.412 S=OK";
// Only printed. The end of the update is recognised by the FLASHUPDATE field, not by this text.
const std::string kDone = "Tovrel update complete!";

struct Paths {
    std::string rig, devsim, dir;
};

// Returns true only after a line beginning with "ready" arrives within 10 s, so the rig is not
// started against a link that may not exist yet.
bool startDevsim(Child& devsim, const Paths& p, const std::vector<std::string>& extra)
{
    std::vector<std::string> args{p.devsim, "--link", p.dir + "/usbserial-BENCH"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!devsim.start(args, {}, p.dir + "/devsim.log"))
        return false;
    const auto ready = devsim.readLine(10000);
    return ready && ready->rfind("ready", 0) == 0;
}

// The first state exchange doubles as the start-up check: it waits out the rig's launch, up to 30
// s, and fails unless the port is reported open.
bool startRig(Child& rig, const Paths& p)
{
    if (!rig.start({p.rig, "--port", "usbserial-BENCH=" + p.dir + "/usbserial-BENCH"}, {"QT_QPA_PLATFORM=offscreen"},
                   p.dir + "/rig.log"))
        return false;
    rig.writeLine("state");
    const auto state = rig.readLine(30000);
    return state && state->find("\"open\":true") != std::string::npos;
}

// ok is set last, so replies gathered before a broken-off run are never reported.
struct Phase {
    bool ok = false;
    std::vector<double> replyMs;
    double startMiB = 0, peakMiB = 0;
    bool showsData = false;
};

// `state` every kStateGapMs for kPhaseMs, each reply timed from the write to the whole line read.
Phase statePhase(const Paths& p, bool flood)
{
    Phase phase;
    Child devsim, rig;
    std::vector<std::string> extra;
    if (flood)
        extra = {"--flood", "--data", kDataLine};
    // The || keeps the rig from starting when the simulator failed. On an early return the
    // destructors stop the rig first, then the simulator, the reverse of their declaration.
    if (!startDevsim(devsim, p, extra) || !startRig(rig, p))
        return phase;
    phase.startMiB = statusKiB(rig.pid(), "VmRSS:") / 1024.0;
    // Without this the peak would include whatever the rig used while starting up.
    resetPeak(rig.pid());
    std::string last;
    const long long end = monoNs() + kPhaseMs * 1000000LL;
    while (monoNs() < end) {
        const long long asked = monoNs();
        rig.writeLine("state");
        const auto reply = rig.readLine(30000);
        if (!reply)
            return phase;
        phase.replyMs.push_back(static_cast<double>(monoNs() - asked) / 1e6);
        last = *reply;
        sleepMs(kStateGapMs);
    }
    // Has to be read before "quit", because statusKiB gives 0 for a process that is gone.
    phase.peakMiB = statusKiB(rig.pid(), "VmHWM:") / 1024.0;
    // Under a stream the label may show a run of lines read together; the line must be in it.
    phase.showsData = last.find(kDataLine) != std::string::npos;
    rig.writeLine("quit");
    rig.wait(30000);
    phase.ok = true;
    return phase;
}

struct SlowLine {
    bool ok = false;
    double peakQueued = 0;
    double queuedAtEnd = 0;
    long samples = 0;
    double startMiB = 0, peakMiB = 0;
    long linesReceived = 0;
    double pressToDoneMs = 0;
};

// Runs in stages: load the file, press Update, sample the queue until the device reports a line,
// wait for update mode to end, drain the queue, then count copies from the simulator's record.
SlowLine slowLine(const Paths& p)
{
    SlowLine result;
    const std::string hex = p.dir + "/long.HEX";
    {
        std::ofstream out(hex, std::ios::binary);
        std::string line(kLongLine, '0');
        for (int i = 0; i < kLongLine; ++i)
            line[static_cast<size_t>(i)] = "0123456789ABCDEF"[i % 16];
        out << line << "\r\n";
    }
    const std::string record = p.dir + "/long.record";
    Child devsim, rig;
    if (!startDevsim(devsim, p,
                     {"--baud", std::to_string(kSlowBaud), "--slow-read", "--xon-storm", std::to_string(kStormMs),
                      "--record", record, "--report-accepted", "1"}) ||
        !startRig(rig, p))
        return result;
    rig.writeLine("file " + hex);
    rig.writeLine("click cmdBrowse");
    // One reply is taken for each of the two commands. Leaving one unread would shift all later
    // replies, and the "queued" parse would meet the wrong line.
    rig.readLine(30000);
    rig.readLine(30000);
    // Taken after the file is loaded, so the growth reported is that of the update and not of the
    // load.
    result.startMiB = statusKiB(rig.pid(), "VmRSS:") / 1024.0;
    resetPeak(rig.pid());

    const long long pressed = monoNs();
    rig.writeLine("click btnUpdate");
    rig.readLine(30000);
    const long long deadline = pressed + 120000 * 1000000LL;
    while (monoNs() < deadline) {
        rig.writeLine("queued");
        const auto reply = rig.readLine(30000);
        double queued = 0;
        if (!reply || std::sscanf(reply->c_str(), "{\"ok\":true,\"queued\":%lf}", &queued) != 1)
            return result;
        result.peakQueued = std::max(result.peakQueued, queued);
        ++result.samples;
        // A timeout of 0 takes only what has already arrived, so the check does not hold up the
        // sampling.
        if (devsim.readLine(0))
            break;
        sleepMs(kQueuedGapMs);
    }
    // Under the storm the update ends complete, or not complete once the storm's XONs outnumber
    // the copies written: either way once update mode is left.
    for (;;) {
        rig.writeLine("state");
        const auto state = rig.readLine(30000);
        // Also catches the sampling loop above running out its 120 s: the deadline has then
        // passed, and the run counts as failed.
        if (!state || monoNs() > deadline)
            return result;
        if (state->find("\"FLASHUPDATE\":false") != std::string::npos)
            break;
        sleepMs(kQueuedGapMs);
    }
    result.pressToDoneMs = static_cast<double>(monoNs() - pressed) / 1e6;
    // A copy queued in the last moments still goes out after the end: wait until nothing is left,
    // and a little longer for the pseudo-terminal's own buffer, then count what the device got.
    const long long drainDeadline = monoNs() + 30000 * 1000000LL;
    // The first pass records what was left when the update ended; later passes only wait for zero,
    // while still raising the peak if another copy is queued.
    for (bool first = true; monoNs() < drainDeadline; first = false) {
        rig.writeLine("queued");
        const auto reply = rig.readLine(30000);
        double queued = 0;
        if (!reply || std::sscanf(reply->c_str(), "{\"ok\":true,\"queued\":%lf}", &queued) != 1)
            return result;
        if (first)
            result.queuedAtEnd = queued;
        result.peakQueued = std::max(result.peakQueued, queued);
        if (queued == 0)
            break;
        sleepMs(50);
    }
    sleepMs(1000);
    result.peakMiB = statusKiB(rig.pid(), "VmHWM:") / 1024.0;
    rig.writeLine("quit");
    rig.wait(30000);
    // Stopped before its record is opened, so no entry can be added while the copies are being
    // counted.
    devsim.stop();
    std::ifstream log(record);
    std::string entry;
    while (std::getline(log, entry))
        result.linesReceived += entry.rfind("line ", 0) == 0;
    result.ok = true;
    return result;
}

} // namespace

// Exits with 1 only when a tool is missing or the directory cannot be made; a failed measurement
// is printed and still ends with 0.
int main(int, char** argv)
{
    Paths p;
    const std::string here = dirOf(argv[0]);
    p.rig = here + "/../tools/rig/tovrel-rig";
    p.devsim = here + "/../tools/devsim/tovrel-devsim";
    if (::access(p.rig.c_str(), X_OK) != 0 || ::access(p.devsim.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "build tovrel-rig and tovrel-devsim first\n");
        return 1;
    }
    char dirTemplate[] = "/tmp/bench-stress-XXXXXX";
    if (!mkdtemp(dirTemplate))
        return 1;
    p.dir = dirTemplate;

    // The runs go one after another, and each ends its children before returning, so they can
    // share the link name and do not compete for the processor.
    const Phase idle = statePhase(p, false);
    const Phase flood = statePhase(p, true);
    const SlowLine slow = slowLine(p);

    std::printf("The window in tovrel-rig (offscreen) against tovrel-devsim; one run of each.\n");
    if (idle.ok && flood.ok) {
        const Spread i = spread(idle.replyMs), f = spread(flood.replyMs);
        std::printf("Reply time to `state`, asked every %d ms for %d s (write to whole reply read), and resident\n"
                    "memory (VmRSS at the start, VmHWM peak over the %d s):\n",
                    kStateGapMs, kPhaseMs / 1000, kPhaseMs / 1000);
        std::printf("  device streaming \"%s\" CR as fast as the pty takes it (--flood):\n", kDataLine.c_str());
        std::printf("    median %.2f ms, slowest %.2f ms over %zu replies; %.1f MiB at the start, peak %.1f MiB%s\n",
                    f.median, f.max, flood.replyMs.size(), flood.startMiB, flood.peakMiB,
                    flood.showsData ? "" : " (THE DATA LINE WAS NOT SHOWN)");
        std::printf("  idle device, the same way:\n");
        std::printf("    median %.2f ms, slowest %.2f ms over %zu replies; %.1f MiB at the start, peak %.1f MiB\n",
                    i.median, i.max, idle.replyMs.size(), idle.startMiB, idle.peakMiB);
        std::printf("  streaming/idle: median %.2f x, slowest %.2f x, peak memory %.2f x\n", f.median / i.median,
                    f.max / i.max, flood.peakMiB / idle.peakMiB);
    } else {
        std::printf("Reply time under a streaming device: the run failed\n");
    }
    if (slow.ok) {
        const double oneCopy = kLongLine + 1;
        // Ten bits a byte: 65539 bytes at 230400 baud take about 2845 ms, and with the 2000 ms
        // delay the estimate prints as 4845 ms.
        const double wireMs = kStartDelayMs + (kLongLine + 1 + 2) * 10.0 * 1000.0 / kSlowBaud;
        // The margin is what the line can drain between two samples: 5 ms at 23040 bytes a second
        // is about 115 bytes.
        std::printf("Update of one %d-byte line at --baud %d --slow-read --xon-storm %d, `queued` asked every %d ms\n"
                    "(so the peak seen may lie up to %.0f bytes below the real one; a pseudo-terminal reports none\n"
                    "of the few KiB its own buffer holds, so those are not in serial.queued either):\n",
                    kLongLine, kSlowBaud, kStormMs, kQueuedGapMs, kQueuedGapMs * kSlowBaud / 10.0 / 1000.0);
        std::printf("  peak serial.queued %.0f bytes over %ld samples = %.3f x one copy of the line and its CR (%.0f)\n",
                    slow.peakQueued, slow.samples, slow.peakQueued / oneCopy, oneCopy);
        std::printf("  bytes still queued when the update ended: %.0f; copies of the line the device received\n"
                    "  in all (waiting until none was queued): %ld\n",
                    slow.queuedAtEnd, slow.linesReceived);
        std::printf("  resident memory %.1f MiB before the press, peak until all was sent %.1f MiB (+%.1f MiB)\n",
                    slow.startMiB, slow.peakMiB, slow.peakMiB - slow.startMiB);
        std::printf("  Update press to the update's end (\"%s\", or not complete as the storm's XONs\n"
                    "  outnumber the copies; seen within %d ms): %.0f ms (the start delay and the line's wire time:\n"
                    "  %.0f ms)\n",
                    kDone.c_str(), kQueuedGapMs, slow.pressToDoneMs, wireMs);
    } else {
        std::printf("Update of one long line on a slow line: the run failed\n");
    }
    // Takes the logs, the long file, the record and the link together, whichever of them the runs
    // got as far as creating.
    const std::string cleanup = "rm -rf '" + p.dir + "'";
    if (std::system(cleanup.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", p.dir.c_str());
    return 0;
}
