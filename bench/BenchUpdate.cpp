// Update throughput: the utility (through the test rig, offscreen, and as the command line) against a bare blocking loop
// that writes each line and reads until XON, and against the least event-driven Qt program for
// the same handshake (bench-minimal-qt), each against its own device simulator. All are timed the
// same way: by the simulator's own clock (--report-accepted), read with a blocking
// read, from the first accepted line to the last; and by this process's clock from the press
// to the end the user sees. Rounds alternate which side goes first and are compared in pairs.
// Last, the utility and the bare loop at 115200 baud through a simulated USB serial adapter whose
// latency timer holds the answers (16 ms, ftdi_sio's default, and 1 ms, what the low-latency
// request sets), beside the pseudo-terminal; `bench-update ROUNDS adapters` times only those, and
// `bench-update ROUNDS pty` all but those.
#include "BenchSupport.h"

#include <cinttypes>
#include <map>

#include <sched.h>
#include <termios.h>

using namespace bench;

namespace {

constexpr int kLines = 4000;
constexpr int kBaud = 115200;
constexpr int kBitsPerByte = 10;
constexpr int kStartDelayMs = 2000;      // the utility waits this long after the start command
constexpr int kCpuSampleAfterMs = 1500;  // before the first line goes out, after the press
constexpr int kTimeoutMs = 10 * 60 * 1000;
const char kStart[] = "RRMR\x05";
const std::string kDone = "Tovrel update complete!";

std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The baseline, run as a process of its own like the rig: opens the line at start, then on "go"
// sends the start command, keeps the same start delay, and sends each line in one write,
// reading until XON, with nothing else to do.
int bareChild(const std::string& link, const std::string& hexPath)
{
    std::vector<std::string> out;
    for (const std::string& line : readLines(hexPath))
        out.push_back(line + '\r');
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return 1;
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    std::printf("ready\n");
    std::fflush(stdout);
    char command[16];
    if (::read(0, command, sizeof command) <= 0)
        return 1;
    if (::write(fd, kStart, 5) != 5)
        return 1;
    sleepMs(kStartDelayMs);
    for (const std::string& line : out) {
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return 1;
        char answer[64];
        bool xon = false;
        while (!xon) {
            const ssize_t n = ::read(fd, answer, sizeof answer);
            if (n <= 0)
                return 1;
            xon = std::memchr(answer, 0x11, static_cast<size_t>(n)) != nullptr;
        }
    }
    std::printf("done\n");
    std::fflush(stdout);
    while (::read(0, command, sizeof command) > 0) {
    }
    ::close(fd);
    return 0;
}

struct Paths {
    std::string rig, utility, devsim, self, minimal, dir, hex;
};

enum class Side { Utility, Bare, Minimal, MinimalWindow, CommandLine };
constexpr int kSides = 5;
const char* const kSideNames[kSides] = {"utility", "bare loop", "minimal Qt", "minimal Qt+window", "command line"};

struct Run {
    bool ok = false;
    double spanMs = 0;          // simulator's clock: first accepted line to the last
    double pressToDoneMs = 0;   // this process's clock: Update press to the end
    double cpuMs = 0;           // the side's process, from before the first line to the end
    double wakeUps = 0;         // times its threads were put on a processor, over the same span
};

// Both processes on one processor: neither waits for the other's processor to wake from idle,
// which on a virtual machine costs tens of microseconds a wake-up and favours the side that
// keeps its processor busy longer.
// The first processor this bench may run on (under `taskset -c 12,13`, processor 12), so the
// pinned rows stay off the processors others build on.
std::vector<std::string> oneProcessor()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    int first = 0;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        while (first < CPU_SETSIZE - 1 && !CPU_ISSET(first, &allowed))
            ++first;
    }
    return {"taskset", "-c", std::to_string(first)};
}
const std::vector<std::string> kOneProcessor = oneProcessor();

// adapterMs: the latency timer of a USB serial adapter between the side and the device (0: none,
// the answer reaches the side at once, as on the pseudo-terminal itself).
bool startDevsim(Child& devsim, const Paths& p, const std::string& link, int baud, bool pinned, int adapterMs)
{
    std::vector<std::string> args = pinned ? kOneProcessor : std::vector<std::string>{};
    args.insert(args.end(), {p.devsim, "--link", link, "--report-accepted", std::to_string(kLines)});
    if (baud > 0) {
        args.push_back("--baud");
        args.push_back(std::to_string(baud));
    }
    if (adapterMs > 0) {
        args.push_back("--adapter-latency");
        args.push_back(std::to_string(adapterMs));
    }
    if (!devsim.start(args, {}, p.dir + "/devsim.log"))
        return false;
    const auto ready = devsim.readLine(10000);
    return ready && ready->rfind("ready", 0) == 0;
}

// Runs one update of one side; with tracePath, under `strace -f` into that file and untimed.
Run runSide(Side side, int baud, const Paths& p, bool pinned, const std::string& tracePath = {}, int adapterMs = 0)
{
    Run run;
    const std::string link = p.dir + "/usbserial-BENCH";
    Child devsim;
    if (!startDevsim(devsim, p, link, baud, pinned, adapterMs))
        return run;

    std::vector<std::string> args = pinned ? kOneProcessor : std::vector<std::string>{};
    if (!tracePath.empty())
        args.insert(args.end(), {"strace", "-f", "-qq", "-o", tracePath});
    if (side == Side::Utility) {
        args.insert(args.end(), {p.rig, "--port", "usbserial-BENCH=" + link});
    } else if (side == Side::Bare) {
        args.insert(args.end(), {p.self, "--bare", link, p.hex});
    } else if (side == Side::CommandLine) {
        args.insert(args.end(), {p.utility, "update", p.hex, "--port", "usbserial-BENCH=" + link, "--json"});
    } else if (side == Side::Minimal) {
        args.insert(args.end(), {p.minimal, link, p.hex});
    } else {
        args.insert(args.end(), {p.minimal, "--window", link, p.hex});
    }
    Child host;
    // The command line starts its update at once: its press is its start.
    const long long started = monoNs();
    if (!host.start(args, {"QT_QPA_PLATFORM=offscreen"}, p.dir + "/host.log"))
        return run;
    if (side == Side::CommandLine) {
    } else if (side == Side::Utility) {
        host.writeLine("file " + p.hex);
        host.writeLine("click cmdBrowse");
        host.writeLine("state");
        host.readLine(30000);
        host.readLine(30000);
        const auto state = host.readLine(30000);
        if (!state || state->find("\"Selected file: ") == std::string::npos ||
            state->find("\"open\":true") == std::string::npos) {
            std::fprintf(stderr, "the rig did not load the file or open the port\n");
            return run;
        }
    } else if (host.readLine(30000) != std::optional<std::string>("ready")) {
        std::fprintf(stderr, "the %s did not start\n", kSideNames[static_cast<int>(side)]);
        return run;
    }

    const long long pressed = side == Side::CommandLine ? started : monoNs();
    if (side == Side::Utility) {
        host.writeLine("click btnUpdate\nuntil lblInfo " + kDone);
        host.readLine(kTimeoutMs);
    } else if (side != Side::CommandLine) {
        host.writeLine("go");
    }
    long long cpuBefore = 0, wakeUpsBefore = 0;
    if (tracePath.empty()) {
        sleepMs(kCpuSampleAfterMs);
        cpuBefore = cpuNs(host.pid());
        wakeUpsBefore = timesRun(host.pid());
    }
    const auto accepted = devsim.readLine(kTimeoutMs);
    std::optional<std::string> done = host.readLine(kTimeoutMs);
    // The command line's last word is its summary; it is still running when that comes.
    while (side == Side::CommandLine && done && done->rfind("{\"event\":\"summary\"", 0) != 0)
        done = host.readLine(kTimeoutMs);
    const long long finished = monoNs();
    const long long cpuAfter = tracePath.empty() ? cpuNs(host.pid()) : 0;
    const long long wakeUpsAfter = tracePath.empty() ? timesRun(host.pid()) : 0;

    long count = 0;
    long long firstUs = 0, lastUs = 0;
    if (!accepted || std::sscanf(accepted->c_str(), "accepted %ld %lld %lld", &count, &firstUs, &lastUs) != 3 ||
        !done ||
        (side == Side::Utility       ? *done != "{\"ok\":true}"
         : side == Side::CommandLine ? done->find("\"code\":0") == std::string::npos
                                     : *done != "done")) {
        std::fprintf(stderr, "the update did not finish (%s)\n", accepted ? accepted->c_str() : "no report");
        return run;
    }
    if (side == Side::CommandLine)
        host.closeInput();
    else
        host.writeLine("quit");
    host.wait(30000);
    run.ok = true;
    run.spanMs = static_cast<double>(lastUs - firstUs) / 1000.0;
    run.pressToDoneMs = static_cast<double>(finished - pressed) / 1e6;
    run.cpuMs = static_cast<double>(cpuAfter - cpuBefore) / 1e6;
    run.wakeUps = static_cast<double>(wakeUpsAfter - wakeUpsBefore);
    return run;
}

struct SyscallCount {
    long total = 0;
    std::map<std::string, long> byName;
};

// System calls of every thread between two reads of stdin (exclusive): the one that brought
// the press and the one that brought "quit".
SyscallCount countSyscalls(const std::string& tracePath, const std::string& startMark)
{
    std::ifstream in(tracePath);
    std::string line;
    SyscallCount count;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside) {
            inside = line.find(startMark) != std::string::npos;
            continue;
        }
        if (line.find("\"quit\\n\"") != std::string::npos)
            break;
        // A call interrupted by another thread's shows twice; count its start only.
        if (line.find("resumed>") != std::string::npos || line.find(" +++ ") != std::string::npos ||
            line.find(" --- ") != std::string::npos)
            continue;
        size_t pos = line.find(' ');
        if (pos == std::string::npos)
            continue;
        pos = line.find_first_not_of(' ', pos);
        const size_t paren = line.find('(', pos);
        if (paren == std::string::npos)
            continue;
        ++count.total;
        ++count.byName[line.substr(pos, paren - pos)];
    }
    return count;
}

std::string topCalls(const SyscallCount& count, int lines)
{
    std::vector<std::pair<long, std::string>> sorted;
    for (const auto& [name, n] : count.byName)
        sorted.emplace_back(n, name);
    std::sort(sorted.rbegin(), sorted.rend());
    std::string text;
    for (size_t i = 0; i < sorted.size() && i < 5; ++i) {
        char item[96];
        std::snprintf(item, sizeof item, "%s%s %.2f", i ? ", " : "", sorted[i].second.c_str(),
                      static_cast<double>(sorted[i].first) / lines);
        text += item;
    }
    return text;
}

struct Rounds {
    std::vector<double> span[kSides], press[kSides], cpu[kSides], wakeUps[kSides];
};

// Rotates which side goes first; a round counts only when every side finished.
Rounds measure(int rounds, int baud, const Paths& p, bool pinned = false)
{
    Rounds r;
    for (int i = 0; i < rounds; ++i) {
        Run runs[kSides];
        bool ok = true;
        for (int k = 0; k < kSides; ++k) {
            const int s = (i + k) % kSides;
            runs[s] = runSide(static_cast<Side>(s), baud, p, pinned);
            ok = ok && runs[s].ok;
        }
        if (!ok) {
            std::fprintf(stderr, "round %d failed; left out\n", i + 1);
            continue;
        }
        for (int s = 0; s < kSides; ++s) {
            r.span[s].push_back(runs[s].spanMs);
            r.press[s].push_back(runs[s].pressToDoneMs);
            r.cpu[s].push_back(runs[s].cpuMs);
            r.wakeUps[s].push_back(runs[s].wakeUps);
        }
        std::printf("  round %d (%s first), %s: first to last accepted line, utility %.1f ms, bare loop %.1f ms, "
                    "minimal Qt %.1f ms, minimal Qt+window %.1f ms, command line %.1f ms\n",
                    i + 1, kSideNames[i % kSides],
                    baud ? "115200 baud" : (pinned ? "unthrottled, one processor" : "unthrottled"), runs[0].spanMs,
                    runs[1].spanMs, runs[2].spanMs, runs[3].spanMs, runs[4].spanMs);
        std::fflush(stdout);
    }
    return r;
}

// The adapters the update is timed through: none (the pseudo-terminal itself), an FTDI chip's
// latency timer as ftdi_sio leaves it, and as the low-latency request sets it.
constexpr int kAdapters[] = {0, 16, 1};
constexpr int kAdapterCount = 3;
const Side kAdapterSides[] = {Side::Utility, Side::Bare};

struct AdapterRounds {
    std::vector<double> span[2][kAdapterCount];   // [utility, bare loop][adapter]
};

// At 115200 baud, the utility and the bare loop through each adapter; which run goes first rotates.
AdapterRounds measureAdapters(int rounds, const Paths& p)
{
    AdapterRounds r;
    constexpr int kRuns = 2 * kAdapterCount;
    for (int i = 0; i < rounds; ++i) {
        Run runs[kRuns];
        bool ok = true;
        for (int k = 0; k < kRuns; ++k) {
            const int run = (i + k) % kRuns;
            runs[run] = runSide(kAdapterSides[run / kAdapterCount], kBaud, p, false, {}, kAdapters[run % kAdapterCount]);
            ok = ok && runs[run].ok;
        }
        if (!ok) {
            std::fprintf(stderr, "adapter round %d failed; left out\n", i + 1);
            continue;
        }
        for (int run = 0; run < kRuns; ++run)
            r.span[run / kAdapterCount][run % kAdapterCount].push_back(runs[run].spanMs);
        std::printf("  adapter round %d: utility %.1f / %.1f / %.1f ms, bare loop %.1f / %.1f / %.1f ms "
                    "(pseudo-terminal / 16 ms / 1 ms)\n",
                    i + 1, runs[0].spanMs, runs[1].spanMs, runs[2].spanMs, runs[3].spanMs, runs[4].spanMs,
                    runs[5].spanMs);
        std::fflush(stdout);
    }
    return r;
}

void printAdapters(const AdapterRounds& r)
{
    std::printf("Through a USB serial adapter that holds the device's answers until its latency timer ticks\n"
                "(tovrel-devsim --adapter-latency, modelling ftdi_sio's documented behaviour), at %d baud,\n"
                "%d rounds; first to last accepted line, simulator's clock, ms:\n",
                kBaud, static_cast<int>(r.span[0][0].size()));
    std::printf("    %-18s %-26s %-26s %s\n", "", "pseudo-terminal", "16 ms adapter (default)", "1 ms adapter (low latency)");
    const char* const names[] = {"utility", "bare loop"};
    for (int side = 0; side < 2; ++side)
        std::printf("    %-18s %-26s %-26s %s\n", names[side], show(spread(r.span[side][0]), 0).c_str(),
                    show(spread(r.span[side][1]), 0).c_str(), show(spread(r.span[side][2]), 0).c_str());
    for (int side = 0; side < 2; ++side) {
        std::printf("    %-18s per line %.0f / %.0f / %.0f us; 16 ms / 1 ms adapter %s x; 1 ms adapter / "
                    "pseudo-terminal %s x\n",
                    names[side], spread(r.span[side][0]).median * 1000.0 / (kLines - 1),
                    spread(r.span[side][1]).median * 1000.0 / (kLines - 1),
                    spread(r.span[side][2]).median * 1000.0 / (kLines - 1),
                    show(spread(ratios(r.span[side][1], r.span[side][2])), 2).c_str(),
                    show(spread(ratios(r.span[side][2], r.span[side][0])), 3).c_str());
    }
    std::printf("    utility/bare       %s x (16 ms adapter), %s x (1 ms adapter)\n",
                show(spread(ratios(r.span[0][1], r.span[1][1])), 3).c_str(),
                show(spread(ratios(r.span[0][2], r.span[1][2])), 3).c_str());
}

std::vector<double> perLine(const std::vector<double>& ms, double lines)
{
    std::vector<double> us;
    for (double v : ms)
        us.push_back(v * 1000.0 / lines);
    return us;
}

// Time and CPU per line of every side, and the utility against the event-driven floors.
void printPerLine(const Rounds& r)
{
    std::vector<double> time[kSides], cpu[kSides], wakeUps[kSides];
    for (int s = 0; s < kSides; ++s) {
        time[s] = perLine(r.span[s], kLines - 1);
        cpu[s] = perLine(r.cpu[s], kLines);
        for (double n : r.wakeUps[s])
            wakeUps[s].push_back(n / kLines);
    }
    std::printf("  per line: time (simulator's clock), CPU time and wake-ups (times put on a processor) of\n"
                "  the side's own process, every thread of it, from %d ms after the press to its end\n"
                "  (/proc/PID/task/*/schedstat; on every side the simulator is another process, not counted):\n",
                kCpuSampleAfterMs);
    for (int s = 0; s < kSides; ++s)
        std::printf("    %-18s time %s us, CPU %s us, wake-ups %s\n", kSideNames[s], show(spread(time[s]), 1).c_str(),
                    show(spread(cpu[s]), 1).c_str(), show(spread(wakeUps[s]), 2).c_str());
    for (int floor : {2, 3}) {
        const Spread cpuRatio = spread(ratios(cpu[0], cpu[floor]));
        std::printf("    utility/%s time %s x, CPU %s x  (CPU target at most 1.2 x: %s)\n", kSideNames[floor],
                    show(spread(ratios(time[0], time[floor])), 2).c_str(), show(cpuRatio, 2).c_str(),
                    cpuRatio.median <= 1.2 ? "met" : "MISSED");
    }
    for (int side : {0, 4}) {
        const Spread toBare = spread(ratios(cpu[side], cpu[1]));
        std::printf("    %s/bare loop  time %s x, CPU %s x  (CPU target at most 1.5 x: %s)\n", kSideNames[side],
                    show(spread(ratios(time[side], time[1])), 2).c_str(), show(toBare, 2).c_str(),
                    toBare.median <= 1.5 ? "met" : "MISSED");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--bare")
        return bareChild(argv[2], argv[3]);

    Paths p;
    const std::string here = dirOf(argv[0]);
    p.rig = here + "/../tools/rig/tovrel-rig";
    p.devsim = here + "/../tools/devsim/tovrel-devsim";
    p.self = selfPath();
    p.minimal = here + "/bench-minimal-qt";
    p.utility = here + "/../tovrel-utility";
    if (::access(p.rig.c_str(), X_OK) != 0 || ::access(p.devsim.c_str(), X_OK) != 0 ||
        ::access(p.minimal.c_str(), X_OK) != 0 || ::access(p.utility.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "build tovrel-utility, tovrel-rig, tovrel-devsim and bench-minimal-qt first\n");
        return 1;
    }
    const int rounds = roundsFrom(argc, argv, 5);
    // `bench-update ROUNDS adapters`: only the rows through a simulated adapter; `... pty`: all
    // but those.
    const bool adaptersOnly = argc > 2 && std::string(argv[2]) == "adapters";
    const bool ptyOnly = argc > 2 && std::string(argv[2]) == "pty";
    char dirTemplate[] = "/tmp/bench-update-XXXXXX";
    if (!mkdtemp(dirTemplate))
        return 1;
    p.dir = dirTemplate;
    p.hex = p.dir + "/bench.HEX";

    double lineBytesOnWire = 0;
    {
        std::ofstream out(p.hex, std::ios::binary);
        for (int i = 0; i < kLines; ++i) {
            const std::string record = hexRecord(static_cast<unsigned>(i) * 16);
            out << record << "\r\n";
            lineBytesOnWire = static_cast<double>(record.size() + 1 + 2);  // the line, CR, ACK XON
        }
    }
    const double lineWireMs = lineBytesOnWire * kBitsPerByte * 1000.0 / kBaud;
    // The span runs from the first accepted line to the last: kLines - 1 line times.
    const double spanLimitMs = (kLines - 1) * lineWireMs;
    const double pressLimitMs = kStartDelayMs + kLines * lineWireMs;

    if (adaptersOnly) {
        const AdapterRounds adapters = measureAdapters(rounds, p);
        if (adapters.span[0][0].empty()) {
            std::fprintf(stderr, "no round finished\n");
            return 1;
        }
        printAdapters(adapters);
        std::string cleanup = "rm -rf '" + p.dir + "'";
        return std::system(cleanup.c_str()) == 0 ? 0 : 1;
    }

    const Rounds slow = measure(rounds, kBaud, p);
    // An unthrottled round is over in a fraction of a second, where one hiccup of the machine
    // shows most: three times as many of them.
    const Rounds fast = measure(3 * rounds, 0, p);
    const Rounds pinned = measure(3 * rounds, 0, p, true);
    // Three minutes and a half a round, and the adapter's ticks leave little to vary: three at most.
    const AdapterRounds adapters = measureAdapters(ptyOnly ? 0 : std::min(rounds, 3), p);
    if (slow.span[0].empty() || fast.span[0].empty()) {
        std::fprintf(stderr, "no round finished\n");
        return 1;
    }

    // Untimed: strace slows every call, but counts each one.
    const std::string traceU = p.dir + "/utility.strace", traceB = p.dir + "/bare.strace",
                      traceM = p.dir + "/minimal.strace";
    const bool tracedU = runSide(Side::Utility, 0, p, false, traceU).ok;
    const bool tracedB = runSide(Side::Bare, 0, p, false, traceB).ok;
    const bool tracedM = runSide(Side::Minimal, 0, p, false, traceM).ok;
    const SyscallCount callsU = countSyscalls(traceU, "\"click btnUpdate");
    const SyscallCount callsB = countSyscalls(traceB, "\"go\\n\"");
    const SyscallCount callsM = countSyscalls(traceM, "\"go\\n\"");

    const int n = static_cast<int>(slow.span[0].size());
    const int nf = static_cast<int>(fast.span[0].size());
    std::printf("Update of %d Intel HEX lines of 16 data bytes; utility = the window in tovrel-rig (offscreen),\n"
                "bare loop = one write per line, then read until XON; minimal Qt = bench-minimal-qt (+window:\n"
                "with one shown window); command line = tovrel-utility update --json; each against its own\n"
                "tovrel-devsim.\n"
                "Paired rounds, which side goes first rotated; median (min-max).\n",
                kLines);
    std::printf("At %d baud (emulated line), %d rounds:\n", kBaud, n);
    std::printf("  first to last accepted line, simulator's clock:\n");
    std::printf("    utility            %s ms\n", show(spread(slow.span[0]), 0).c_str());
    std::printf("    bare loop          %s ms\n", show(spread(slow.span[1]), 0).c_str());
    std::printf("    wire limit         %.0f ms (%d line times of %.0f bytes at 10 bits)\n", spanLimitMs, kLines - 1,
                lineBytesOnWire);
    const Spread slowRatio = spread(ratios(slow.span[0], slow.span[1]));
    std::printf("    utility/bare       %s x  (target at most 1.05 x: %s)\n", show(slowRatio, 3).c_str(),
                slowRatio.median <= 1.05 ? "met" : "MISSED");
    std::vector<double> extraUs;
    for (size_t i = 0; i < slow.span[0].size(); ++i)
        extraUs.push_back((slow.span[0][i] - slow.span[1][i]) * 1000.0 / (kLines - 1));
    std::printf("    utility-bare       %s us per line\n", show(spread(extraUs), 0).c_str());
    std::printf("    utility/wire       %s x\n",
                show(spread(ratios(slow.span[0], std::vector<double>(slow.span[0].size(), spanLimitMs))), 3).c_str());
    std::printf("  Update press to \"%s\" (bare loop: to its last XON), this process's clock:\n", kDone.c_str());
    std::printf("    utility            %s ms\n", show(spread(slow.press[0]), 0).c_str());
    std::printf("    bare loop          %s ms\n", show(spread(slow.press[1]), 0).c_str());
    std::printf("    limit              %.0f ms (the %d ms start delay and %d line times)\n", pressLimitMs,
                kStartDelayMs, kLines);
    std::printf("    utility/bare       %s x\n", show(spread(ratios(slow.press[0], slow.press[1])), 3).c_str());
    printPerLine(slow);

    std::printf("Unthrottled (no --baud), %d rounds:\n", nf);
    std::printf("  Update press to \"%s\" (bare loop: to its last XON):\n", kDone.c_str());
    std::printf("    utility            %s ms\n", show(spread(fast.press[0]), 0).c_str());
    std::printf("    bare loop          %s ms\n", show(spread(fast.press[1]), 0).c_str());
    std::printf("    limit              %d ms (the start delay)\n", kStartDelayMs);
    std::printf("    utility/bare       %s x\n", show(spread(ratios(fast.press[0], fast.press[1])), 3).c_str());
    printPerLine(fast);
    if (!pinned.span[0].empty()) {
        std::printf("Unthrottled, the side and its simulator both on one processor (%s %s %s), %d rounds:\n",
                    kOneProcessor[0].c_str(), kOneProcessor[1].c_str(), kOneProcessor[2].c_str(),
                    static_cast<int>(pinned.span[0].size()));
        printPerLine(pinned);
    }
    std::printf("  System calls per line, one untimed run each under strace -f, every call from the press to\n"
                "  \"quit\" (start command and start delay included):\n");
    if (tracedU && tracedB && callsU.total > 0 && callsB.total > 0) {
        std::printf("    utility            %.2f  (%s)\n", static_cast<double>(callsU.total) / kLines,
                    topCalls(callsU, kLines).c_str());
        std::printf("    bare loop          %.2f  (%s)\n", static_cast<double>(callsB.total) / kLines,
                    topCalls(callsB, kLines).c_str());
        if (tracedM && callsM.total > 0)
            std::printf("    minimal Qt         %.2f  (%s)\n", static_cast<double>(callsM.total) / kLines,
                        topCalls(callsM, kLines).c_str());
        std::printf("    utility/bare       %.2f x\n", static_cast<double>(callsU.total) / callsB.total);
        if (tracedM && callsM.total > 0)
            std::printf("    utility/minimal Qt %.2f x\n", static_cast<double>(callsU.total) / callsM.total);
    } else {
        std::printf("    (strace run failed)\n");
    }
    if (!adapters.span[0][0].empty())
        printAdapters(adapters);
    std::string cleanup = "rm -rf '" + p.dir + "'";
    if (std::system(cleanup.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", p.dir.c_str());
    return 0;
}
