// The command line (`tovrel-utility update`) against the window (tovrel-rig, offscreen) and the
// bare write / read-until-XON loop (bench-update --bare), each against its own simulator, timed
// by the simulator's clock (--report-accepted) from the first accepted line to the last; rounds
// rotate which side goes first. Then several devices at once against one alone (`devices` for
// only those; `--counts 1,64,128`, 1,4,16 unless told; run it under `taskset -c 12,13` for two
// processors), with the CPU and memory of the parent, its workers and the simulators; and the
// command line's footprint: exec to the first byte written, private and shared resident memory during an
// update, files opened before the first byte, the CPU of `check` of a 10-line file and each worker's
// PSS with 64 devices at once (`--workers N`); with `--before PATH` the same for another build of the
// program (an earlier commit's), rounds alternated and paired.
#include "BenchSupport.h"

#include <cctype>
#include <memory>

#include <sched.h>

#include <stdlib.h>
#include <sys/resource.h>

using namespace bench;

namespace {

constexpr int kLines = 4000;
constexpr int kBaud = 115200;
constexpr int kTimeoutMs = 10 * 60 * 1000;
constexpr int kMemorySampleMs = 5000;   // into a 115200-baud run: well past the start delay
constexpr int kUpdateCpuFromMs = 1500;  // every port started, inside the 2 s start delay
const std::string kDone = "Tovrel update complete!";

enum Side { Cli, Window, Bare, kSides };
const char* const kSideNames[kSides] = {"command line", "window (rig)", "bare loop"};

struct Paths {
    std::string utility, rig, devsim, bare, dir, hex;
};

bool startDevsim(Child& devsim, const Paths& p, const std::string& link, int baud)
{
    std::vector<std::string> args{p.devsim, "--link", link, "--report-accepted", std::to_string(kLines)};
    if (baud > 0)
        args.insert(args.end(), {"--baud", std::to_string(baud)});
    if (!devsim.start(args, {}, p.dir + "/devsim.log"))
        return false;
    const auto ready = devsim.readLine(10000);
    return ready && ready->rfind("ready", 0) == 0;
}

// First to last accepted line in ms by the simulator's clock, or -1.
double acceptedSpanMs(Child& devsim)
{
    const auto accepted = devsim.readLine(kTimeoutMs);
    long count = 0;
    long long firstUs = 0, lastUs = 0;
    if (!accepted || std::sscanf(accepted->c_str(), "accepted %ld %lld %lld", &count, &firstUs, &lastUs) != 3)
        return -1;
    return static_cast<double>(lastUs - firstUs) / 1000.0;
}

double runSide(Side side, int baud, const Paths& p)
{
    const std::string link = p.dir + "/usbserial-BENCH";
    Child devsim;
    if (!startDevsim(devsim, p, link, baud))
        return -1;
    Child host;
    if (side == Cli) {
        if (!host.start({p.utility, "update", p.hex, "--port", "usbserial-BENCH=" + link, "--json"},
                        {"QT_QPA_PLATFORM="}, p.dir + "/host.log"))
            return -1;
    } else if (side == Window) {
        if (!host.start({p.rig, "--port", "usbserial-BENCH=" + link}, {"QT_QPA_PLATFORM=offscreen"}, p.dir + "/host.log"))
            return -1;
        host.writeLine("file " + p.hex + "\nclick cmdBrowse\nclick btnUpdate\nuntil lblInfo " + kDone);
    } else {
        if (!host.start({p.bare, "--bare", link, p.hex}, {}, p.dir + "/host.log") ||
            host.readLine(30000) != std::optional<std::string>("ready"))
            return -1;
        host.writeLine("go");
    }
    const double span = acceptedSpanMs(devsim);
    if (side == Window)
        host.writeLine("quit");
    host.closeInput();
    host.wait(30000);
    return span;
}

// A process's resident memory in KiB: private (anonymous) and shared (files and shared memory)
// from /proc/PID/status, as the footprint row has them, and PSS from /proc/PID/smaps_rollup (each
// shared page divided among the processes that map it), which adds up across processes.
struct Memory {
    double privateKiB = -1;
    double sharedKiB = -1;
    double pssKiB = -1;
};

Memory memoryOf(pid_t pid)
{
    Memory memory;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind("Pss:", 0) == 0) {
            memory.pssKiB = std::strtod(line.c_str() + 4, nullptr);
            memory.privateKiB = static_cast<double>(statusKiB(pid, "RssAnon:"));
            memory.sharedKiB = static_cast<double>(statusKiB(pid, "RssFile:") + statusKiB(pid, "RssShmem:"));
            break;
        }
    }
    return memory;
}

std::vector<pid_t> childrenOf(pid_t pid)
{
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> out;
    for (pid_t child = 0; children >> child;)
        out.push_back(child);
    return out;
}

// CPU time of this process's children that were waited for, user and system, in nanoseconds.
long long waitedChildrenCpuNs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ns = [](const timeval& t) { return t.tv_sec * 1000000000LL + t.tv_usec * 1000LL; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// Busy and total time, in clock ticks, of the processors this bench may run on (/proc/stat's
// cpuN lines): under `taskset -c 12,13` those two, whatever else the machine runs.
std::pair<long long, long long> machineTicks()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const bool pinned = sched_getaffinity(0, sizeof allowed, &allowed) == 0;
    std::ifstream stat("/proc/stat");
    long long busy = 0, total = 0;
    for (std::string line; std::getline(stat, line);) {
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3])))
            continue;
        const int cpu = std::atoi(line.c_str() + 3);
        if (pinned && !CPU_ISSET(cpu, &allowed))
            continue;
        std::istringstream fields(line.substr(line.find(' ')));
        long long value = 0;
        for (int field = 0; field < 8 && fields >> value; ++field) {
            total += value;
            if (field != 3 && field != 4)   // idle, iowait
                busy += value;
        }
    }
    return {busy, total};
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Several ports in one command line, each on its own simulator at kBaud.
struct Many {
    double slowestSpanMs = -1;   // the slowest device's first to last accepted line
    double fastestSpanMs = -1;
    double wallMs = 0;           // exec of the command line to its exit
    double lastStartedMs = 0;    // exec to the last port's "started" event
    double lastDoneToExitMs = 0; // the last "done" event to the exit
    Memory parent;               // the command line itself (with one port, the only process)
    std::vector<Memory> workers;
    double parentCpuMs = 0, workersCpuMs = 0, simulatorsCpuMs = 0;
    // CPU a device's line during the update (kUpdateCpuFromMs to the last accepted line).
    double parentUpdateUsPerLine = 0, workersUpdateUsPerLine = 0;
    double simulatorWakeUpsPerLine = 0;
    double machineBusy = 0;      // share of the bench's processors busy during the run, everyone's work
};

Many runMany(int devices, const Paths& p)
{
    Many many;
    std::vector<std::unique_ptr<Child>> sims;
    std::vector<std::string> args{p.utility, "update", p.hex, "--json"};
    for (int i = 0; i < devices; ++i) {
        sims.push_back(std::make_unique<Child>());
        const std::string link = p.dir + "/usbserial-" + std::to_string(i);
        if (!startDevsim(*sims.back(), p, link, kBaud))
            return many;
        args.insert(args.end(), {"--port", "usbserial-" + std::to_string(i) + "=" + link});
    }
    Child host;
    const auto machineBefore = machineTicks();
    const long long childrenBefore = waitedChildrenCpuNs();
    const long long started = monoNs();
    if (!host.start(args, {"QT_QPA_PLATFORM="}, p.dir + "/many.log"))
        return many;
    // Its events read as they come: the command line ends only once they are taken, and sixteen
    // ports' events fill a pipe (64 KiB) before the update is half done.
    int completed = 0;
    long long lastStartedNs = 0, lastDoneNs = 0;
    struct Drain {
        std::thread thread;
        pid_t host;
        ~Drain()
        {
            if (thread.joinable()) {
                ::kill(host, SIGTERM);
                thread.join();
            }
        }
    } drain{std::thread([&] {
                while (const auto event = host.readLine(kTimeoutMs)) {
                    if (event->rfind("{\"event\":\"started\"", 0) == 0) {
                        lastStartedNs = monoNs();
                    } else if (event->rfind("{\"event\":\"done\"", 0) == 0) {
                        ++completed;
                        lastDoneNs = monoNs();
                    }
                }
            }),
            host.pid()};
    // The update's own CPU: from inside the start delay (every port started, no line yet) to the
    // last accepted line, of the command line and of each worker, so start-up and loading stay out.
    sleepMs(kUpdateCpuFromMs);
    const std::vector<pid_t> workers = childrenOf(host.pid());
    const long long parentBefore = cpuNs(host.pid());
    long long workersBefore = 0;
    for (const pid_t worker : workers)
        workersBefore += cpuNs(worker);
    sleepMs(kMemorySampleMs - kUpdateCpuFromMs);
    many.parent = memoryOf(host.pid());
    for (const pid_t worker : childrenOf(host.pid()))
        many.workers.push_back(memoryOf(worker));
    double slowest = 0, fastest = 1e300;
    for (auto& sim : sims) {
        const double span = acceptedSpanMs(*sim);
        if (span < 0)
            return many;
        slowest = std::max(slowest, span);
        fastest = std::min(fastest, span);
    }
    // The parent has little left to do once every device took its last line.
    many.parentCpuMs = static_cast<double>(cpuNs(host.pid())) / 1e6;
    const double deviceLines = static_cast<double>(devices) * kLines;
    many.parentUpdateUsPerLine = static_cast<double>(cpuNs(host.pid()) - parentBefore) / 1e3 / deviceLines;
    long wakeUps = 0;
    for (auto& sim : sims) {
        many.simulatorsCpuMs += static_cast<double>(cpuNs(sim->pid())) / 1e6;
        wakeUps += statusKiB(sim->pid(), "voluntary_ctxt_switches:");
    }
    many.simulatorWakeUpsPerLine = static_cast<double>(wakeUps) / (static_cast<double>(devices) * kLines);
    drain.thread.join();
    if (host.wait(kTimeoutMs) != 0 || completed != devices)
        return many;
    const long long ended = monoNs();
    many.wallMs = static_cast<double>(ended - started) / 1e6;
    many.lastStartedMs = static_cast<double>(lastStartedNs - started) / 1e6;
    many.lastDoneToExitMs = static_cast<double>(ended - lastDoneNs) / 1e6;
    // The command line and the workers it waited for; less what the parent took itself.
    const double runCpuMs = static_cast<double>(waitedChildrenCpuNs() - childrenBefore) / 1e6;
    many.workersCpuMs = devices > 1 ? std::max(0.0, runCpuMs - many.parentCpuMs) : 0;
    // A worker may be gone by the time its simulator is read: its whole CPU, as the parent waited
    // for it, less what it had taken in the start delay (its start-up and loading).
    if (devices > 1)
        many.workersUpdateUsPerLine = (many.workersCpuMs * 1e3 - static_cast<double>(workersBefore) / 1e3) / deviceLines;
    if (devices == 1)
        many.parentCpuMs = runCpuMs;
    const auto machineAfter = machineTicks();
    const long long ticks = machineAfter.second - machineBefore.second;
    many.machineBusy = ticks > 0 ? static_cast<double>(machineAfter.first - machineBefore.first) / ticks : 0;
    many.slowestSpanMs = slowest;
    many.fastestSpanMs = fastest;
    return many;
}

// One device alone against several at once, each count in its own command line; rounds rotate
// which count goes first, and each round's ratios are taken against that round's lone device.
// counts: the first is the lone device every round's ratios are taken against.
void printSeveral(const Paths& p, int rounds, const std::vector<int>& counts)
{
    struct Figures {
        std::vector<double> slowest, fastest, wall, lastStarted, doneToExit, toOne, wallToOne;
        std::vector<double> parentCpu, workersCpu, simulatorsCpu, busy, wakeUps, parentLineUs, workerLineUs;
        std::vector<double> parentPss, parentPrivate, parentShared, workerPss, workerPrivate, workerShared, totalPss;
    };
    std::vector<Figures> figures(counts.size());
    const std::string loadBefore = loadAverage();
    for (int r = 0; r < rounds; ++r) {
        std::vector<Many> round(counts.size());
        for (size_t k = 0; k < counts.size(); ++k) {
            const size_t which = (static_cast<size_t>(r) + k) % counts.size();
            round[which] = runMany(counts[which], p);
        }
        const bool ok = std::all_of(round.begin(), round.end(), [](const Many& m) { return m.slowestSpanMs > 0; });
        if (!ok) {
            std::fprintf(stderr, "several-device round %d failed; left out\n", r + 1);
            continue;
        }
        std::printf("  round %d (load %s):", r + 1, loadAverage().c_str());
        for (size_t c = 0; c < counts.size(); ++c) {
            const Many& m = round[c];
            Figures& f = figures[c];
            f.slowest.push_back(m.slowestSpanMs);
            f.fastest.push_back(m.fastestSpanMs);
            f.wall.push_back(m.wallMs);
            f.lastStarted.push_back(m.lastStartedMs);
            f.doneToExit.push_back(m.lastDoneToExitMs);
            f.toOne.push_back(m.slowestSpanMs / round[0].slowestSpanMs);
            f.wallToOne.push_back(m.wallMs / round[0].wallMs);
            f.parentCpu.push_back(m.parentCpuMs / 1000.0);
            f.parentLineUs.push_back(m.parentUpdateUsPerLine);
            f.workerLineUs.push_back(m.workersUpdateUsPerLine);
            f.workersCpu.push_back(m.workersCpuMs / 1000.0);
            f.simulatorsCpu.push_back(m.simulatorsCpuMs / 1000.0);
            f.busy.push_back(m.machineBusy * 100.0);
            f.wakeUps.push_back(m.simulatorWakeUpsPerLine);
            double total = m.parent.pssKiB;
            if (m.parent.pssKiB >= 0) {
                f.parentPss.push_back(m.parent.pssKiB / 1024.0);
                f.parentPrivate.push_back(m.parent.privateKiB / 1024.0);
                f.parentShared.push_back(m.parent.sharedKiB / 1024.0);
            }
            for (const Memory& w : m.workers) {
                if (w.pssKiB < 0)
                    continue;
                f.workerPss.push_back(w.pssKiB / 1024.0);
                f.workerPrivate.push_back(w.privateKiB / 1024.0);
                f.workerShared.push_back(w.sharedKiB / 1024.0);
                total += w.pssKiB;
            }
            f.totalPss.push_back(total / 1024.0);
            std::printf(" %d: %.0f ms (%.3f x)", counts[c], m.slowestSpanMs, f.toOne.back());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    if (figures[0].slowest.empty())
        return;
    std::printf("Several devices at 115200 baud at once (one command line, a worker per port) against one alone\n"
                "(no worker), %zu rounds, counts rotated; load %s before, %s after; median (min-max):\n",
                figures[0].slowest.size(), loadBefore.c_str(), loadAverage().c_str());
    for (size_t c = 0; c < counts.size(); ++c) {
        const Figures& f = figures[c];
        std::printf("  %s\n", c == 0 ? "one device alone" : (std::to_string(counts[c]) + " devices").c_str());
        std::printf("    first to last accepted line, slowest   %s ms", show(spread(f.slowest), 0).c_str());
        if (c > 0) {
            const Spread ratio = spread(f.toOne);
            std::printf("; fastest %s ms\n    slowest / one alone, per round         %s x  (target at most 1.05 x: %s)",
                        show(spread(f.fastest), 0).c_str(), show(ratio, 3).c_str(),
                        ratio.max <= 1.05 ? "met in every round" : ratio.median <= 1.05 ? "met by the median" : "MISSED");
        }
        std::printf("\n    exec to exit                           %s ms", show(spread(f.wall), 0).c_str());
        if (c > 0)
            std::printf(" (%s x one alone)", show(spread(f.wallToOne), 3).c_str());
        std::printf("\n      of which exec to the last \"started\" %s ms, the last \"done\" to exit %s ms",
                    show(spread(f.lastStarted), 0).c_str(), show(spread(f.doneToExit), 0).c_str());
        std::printf("\n    CPU s: command line %s, workers (all) %s, simulators (all) %s; their processors busy %s %%\n",
                    show(spread(f.parentCpu), 2).c_str(), show(spread(f.workersCpu), 2).c_str(),
                    show(spread(f.simulatorsCpu), 2).c_str(), show(spread(f.busy), 0).c_str());
        std::vector<double> simulatorsShare, perLineUs;
        for (size_t i = 0; i < f.simulatorsCpu.size(); ++i) {
            const double all = f.parentCpu[i] + f.workersCpu[i] + f.simulatorsCpu[i];
            simulatorsShare.push_back(all > 0 ? 100.0 * f.simulatorsCpu[i] / all : 0);
            perLineUs.push_back((f.parentCpu[i] + f.workersCpu[i]) * 1e6 / (static_cast<double>(counts[c]) * kLines));
        }
        std::printf("    simulators' share of the run's CPU %s %%; the utility's CPU a device's line %s us\n",
                    show(spread(simulatorsShare), 0).c_str(), show(spread(perLineUs), 1).c_str());
        std::printf("    during the update (%.1f s in to the last line), CPU a device's line: %s %s us",
                    kUpdateCpuFromMs / 1000.0, c == 0 ? "the process" : "command line",
                    show(spread(f.parentLineUs), 1).c_str());
        if (c > 0)
            std::printf(", its worker %s us", show(spread(f.workerLineUs), 1).c_str());
        std::printf("\n");
        std::printf("    simulator wake-ups (voluntary context switches) a line %s\n",
                    show(spread(f.wakeUps), 2).c_str());
        std::printf("    memory %d s in, MiB: %s private %s, shared %s, PSS %s\n", kMemorySampleMs / 1000,
                    c == 0 ? "the process" : "parent", show(spread(f.parentPrivate), 1).c_str(),
                    show(spread(f.parentShared), 1).c_str(), show(spread(f.parentPss), 1).c_str());
        if (c > 0)
            std::printf("      each worker private %s, shared %s, PSS %s; PSS of the whole run %s\n",
                        show(spread(f.workerPrivate), 1).c_str(), show(spread(f.workerShared), 1).c_str(),
                        show(spread(f.workerPss), 1).c_str(), show(spread(f.totalPss), 1).c_str());
    }
}

// A pseudo-terminal of ours for the command line to write to; held open so the line never hangs
// up while the command line opens it.
struct BenchPty {
    BenchPty()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        slave = ::ptsname(master);
        held = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~BenchPty()
    {
        if (held >= 0)
            ::close(held);
        if (master >= 0)
            ::close(master);
    }
    bool firstByte(int timeoutMs) const
    {
        pollfd pfd{master, POLLIN, 0};
        return ::poll(&pfd, 1, timeoutMs) > 0;
    }
    int master = -1;
    int held = -1;
    std::string slave;
};

// Exec of the command line to the first byte (the start command) on a pseudo-terminal of ours.
double startupToFirstByteMs(const Paths& p, const std::string& utility)
{
    BenchPty pty;
    if (pty.held < 0)
        return -1;
    Child host;
    const long long started = monoNs();
    double ms = -1;
    if (host.start({utility, "update", p.hex, "--port", "usbserial-BENCH=" + pty.slave}, {"QT_QPA_PLATFORM="},
                   p.dir + "/startup.log")) {
        if (pty.firstByte(30000))
            ms = static_cast<double>(monoNs() - started) / 1e6;
        ::kill(host.pid(), SIGTERM);
        host.wait(10000);
    }
    return ms;
}

// Files the command line opens (open, openat) from exec to its first byte on the port, counted
// by strace (untimed). -1 where strace is missing.
long filesOpenedBeforeFirstByte(const Paths& p, const std::string& utility)
{
    BenchPty pty;
    const std::string trace = p.dir + "/opens.trace";
    std::remove(trace.c_str());
    Child host;
    if (pty.held < 0 || ::access("/usr/bin/strace", X_OK) != 0 ||
        !host.start({"/usr/bin/strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace, utility, "update", p.hex,
                     "--port", "usbserial-BENCH=" + pty.slave},
                    {"QT_QPA_PLATFORM="}, p.dir + "/opens.log"))
        return -1;
    const bool wrote = pty.firstByte(60000);
    // Stopped at once: what it opens after the first byte is not counted.
    ::kill(host.pid(), SIGKILL);
    host.wait(10000);
    if (!wrote)
        return -1;
    std::ifstream in(trace);
    long opens = 0;
    for (std::string line; std::getline(in, line);)
        opens += line.find("open(") != std::string::npos || line.find("openat(") != std::string::npos;
    return opens;
}

struct Resident {
    double privateMiB = -1;
    double sharedMiB = -1;
};

// Private (anonymous) and shared (file-backed and shared) resident memory of a one-port update,
// kMemorySampleMs into the run against the simulator at 115200 baud.
Resident residentDuringUpdate(const Paths& p, const std::string& utility)
{
    Resident resident;
    Child devsim;
    const std::string link = p.dir + "/footprint-port";
    if (!startDevsim(devsim, p, link, kBaud))
        return resident;
    Child host;
    if (host.start({utility, "update", p.hex, "--port", "usbserial-BENCH=" + link}, {"QT_QPA_PLATFORM="},
                   p.dir + "/footprint.log")) {
        ::usleep(kMemorySampleMs * 1000);
        resident.privateMiB = static_cast<double>(statusKiB(host.pid(), "RssAnon:")) / 1024.0;
        resident.sharedMiB =
            static_cast<double>(statusKiB(host.pid(), "RssFile:") + statusKiB(host.pid(), "RssShmem:")) / 1024.0;
        ::kill(host.pid(), SIGTERM);
        host.wait(10000);
    }
    ::kill(devsim.pid(), SIGTERM);
    devsim.wait(10000);
    return resident;
}

// CPU (user and system) of `check` of a 10-line file, exec to exit, or -1.
double checkCpuMs(const Paths& p, const std::string& utility)
{
    const long long before = waitedChildrenCpuNs();
    Child host;
    if (!host.start({utility, "check", p.dir + "/check10.HEX"}, {"QT_QPA_PLATFORM="}, p.dir + "/check.log") ||
        host.wait(30000) != 0)
        return -1;
    return static_cast<double>(waitedChildrenCpuNs() - before) / 1e6;
}

void printFootprint(const Paths& p, int rounds, const std::string& before, int workerDevices, int workerRounds)
{
    struct Side {
        std::string name, utility;
        std::vector<double> startup, opens, privateMiB, sharedMiB, checkCpu, workerPss, runPss;
    };
    std::vector<Side> sides{{"this build", p.utility, {}, {}, {}, {}, {}, {}, {}}};
    if (!before.empty())
        sides.push_back({"before (" + before + ")", before, {}, {}, {}, {}, {}, {}, {}});
    {
        std::ofstream out(p.dir + "/check10.HEX", std::ios::binary);
        for (int i = 0; i < 10; ++i)
            out << hexRecord(static_cast<unsigned>(i) * 16) << "\r\n";
        out << ":00000001FF\r\n";
    }
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < sides.size(); ++k) {
            Side& side = sides[(static_cast<size_t>(r) + k) % sides.size()];
            const double ms = startupToFirstByteMs(p, side.utility);
            const double check = checkCpuMs(p, side.utility);
            const long opens = filesOpenedBeforeFirstByte(p, side.utility);
            const Resident resident = residentDuringUpdate(p, side.utility);
            if (ms > 0)
                side.startup.push_back(ms);
            if (check >= 0)
                side.checkCpu.push_back(check);
            if (opens >= 0)
                side.opens.push_back(static_cast<double>(opens));
            if (resident.privateMiB >= 0) {
                side.privateMiB.push_back(resident.privateMiB);
                side.sharedMiB.push_back(resident.sharedMiB);
            }
        }
        std::printf("  footprint round %d done\n", r + 1);
        std::fflush(stdout);
    }
    // Each worker's PSS in a run of many devices at once, where the workers share what they map.
    for (int r = 0; r < workerRounds && workerDevices > 1; ++r) {
        for (size_t k = 0; k < sides.size(); ++k) {
            Side& side = sides[(static_cast<size_t>(r) + k) % sides.size()];
            Paths sideP = p;
            sideP.utility = side.utility;
            const Many many = runMany(workerDevices, sideP);
            double total = many.parent.pssKiB;
            for (const Memory& w : many.workers) {
                if (w.pssKiB >= 0) {
                    side.workerPss.push_back(w.pssKiB / 1024.0);
                    total += w.pssKiB;
                }
            }
            if (many.workers.size() == static_cast<size_t>(workerDevices) && many.parent.pssKiB >= 0)
                side.runPss.push_back(total / 1024.0);
        }
        std::printf("  %d-device round %d done\n", workerDevices, r + 1);
        std::fflush(stdout);
    }
    std::printf("Command line's footprint, one port, %d rounds%s; median (min-max):\n", rounds,
                sides.size() > 1 ? ", sides alternated" : "");
    for (const Side& side : sides) {
        std::printf("  %s\n", side.name.c_str());
        std::printf("    exec to the first byte on the port   %s ms\n", show(spread(side.startup), 1).c_str());
        std::printf("    files opened before the first byte   %s\n", show(spread(side.opens), 0).c_str());
        std::printf("    resident %d s into an update: private %s MiB, shared %s MiB\n", kMemorySampleMs / 1000,
                    show(spread(side.privateMiB), 1).c_str(), show(spread(side.sharedMiB), 1).c_str());
        std::printf("    check of a 10-line file, CPU          %s ms\n", show(spread(side.checkCpu), 2).c_str());
        if (!side.workerPss.empty())
            std::printf("    %d devices at once: each worker's PSS %s MiB, the whole run's %s MiB\n", workerDevices,
                        show(spread(side.workerPss), 2).c_str(), show(spread(side.runPss), 1).c_str());
    }
    if (sides.size() > 1 && sides[0].startup.size() == sides[1].startup.size())
        std::printf("  this build / before, exec to the first byte: %s x\n",
                    show(spread(ratios(sides[0].startup, sides[1].startup)), 3).c_str());
    if (sides.size() > 1 && sides[0].checkCpu.size() == sides[1].checkCpu.size())
        std::printf("  this build / before, CPU of check: %s x\n",
                    show(spread(ratios(sides[0].checkCpu, sides[1].checkCpu)), 3).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    Paths p;
    const std::string here = dirOf(argv[0]);
    p.utility = here + "/../tovrel-utility";
    p.rig = here + "/../tools/rig/tovrel-rig";
    p.devsim = here + "/../tools/devsim/tovrel-devsim";
    p.bare = here + "/bench-update";
    const int rounds = roundsFrom(argc, argv, 5);
    // --before PATH: another build of the program to compare the footprint with; --workers N
    // devices at once for the workers' memory (0: none), --worker-rounds of them.
    std::string before;
    int workerDevices = 64, workerRounds = 3;
    bool footprintOnly = false, devicesOnly = false;
    // --counts 1,64,128: the several-device rows' counts, the lone device first.
    std::vector<int> counts{1, 4, 16};
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "--before" && i + 1 < argc) {
            before = argv[++i];
        } else if (std::string(argv[i]) == "--counts" && i + 1 < argc) {
            counts.clear();
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');)
                counts.push_back(std::max(1, std::atoi(item.c_str())));
            if (counts.empty() || counts.front() != 1) {
                std::fprintf(stderr, "--counts starts with 1, the lone device the others are measured against\n");
                return 1;
            }
        } else if (std::string(argv[i]) == "--workers" && i + 1 < argc) {
            workerDevices = std::atoi(argv[++i]);
        } else if (std::string(argv[i]) == "--worker-rounds" && i + 1 < argc) {
            workerRounds = std::atoi(argv[++i]);
        } else if (std::string(argv[i]) == "footprint") {
            footprintOnly = true;
        } else if (std::string(argv[i]) == "devices") {
            devicesOnly = true;
        }
    }
    // The footprint and the several-device rows need neither the window nor the bare loop.
    std::vector<std::string> needed{p.utility, p.devsim};
    if (!footprintOnly && !devicesOnly)
        needed.insert(needed.end(), {p.rig, p.bare});
    for (const std::string& program : needed) {
        if (::access(program.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "build tovrel-utility, tovrel-devsim (and for the whole run tovrel-rig and "
                                 "bench-update) first\n");
            return 1;
        }
    }
    char dirTemplate[] = "/tmp/bench-cli-XXXXXX";
    if (!mkdtemp(dirTemplate))
        return 1;
    p.dir = dirTemplate;
    p.hex = p.dir + "/bench.HEX";
    {
        std::ofstream out(p.hex, std::ios::binary);
        for (int i = 0; i < kLines; ++i)
            out << hexRecord(static_cast<unsigned>(i) * 16) << "\r\n";
    }

    if (footprintOnly || devicesOnly) {
        if (footprintOnly)
            printFootprint(p, rounds, before, workerDevices, workerRounds);
        else
            printSeveral(p, rounds, counts);
        std::string cleanup = "rm -rf '" + p.dir + "'";
        return std::system(cleanup.c_str()) == 0 ? 0 : 1;
    }
    std::printf("Update of %d Intel HEX lines: command line, window (tovrel-rig, offscreen) and bare loop, each\n"
                "against its own tovrel-devsim; first to last accepted line by the simulator's clock.\n"
                "Rounds rotate which side goes first; median (min-max).\n",
                kLines);
    for (const int baud : {kBaud, 0}) {
        std::vector<double> spans[kSides];
        for (int r = 0; r < rounds; ++r) {
            double round[kSides];
            bool ok = true;
            for (int k = 0; k < kSides; ++k) {
                const Side side = static_cast<Side>((r + k) % kSides);
                round[side] = runSide(side, baud, p);
                ok = ok && round[side] > 0;
            }
            if (!ok) {
                std::fprintf(stderr, "round %d failed; left out\n", r + 1);
                continue;
            }
            for (int s = 0; s < kSides; ++s)
                spans[s].push_back(round[s]);
            std::printf("  round %d, %s: command line %.1f ms, window %.1f ms, bare loop %.1f ms\n", r + 1,
                        baud ? "115200 baud" : "unthrottled", round[Cli], round[Window], round[Bare]);
            std::fflush(stdout);
        }
        if (spans[Cli].empty())
            continue;
        const double lines = kLines - 1;
        std::printf("%s, %zu rounds, per line:\n", baud ? "At 115200 baud" : "Unthrottled", spans[Cli].size());
        for (int s = 0; s < kSides; ++s) {
            std::vector<double> us;
            for (double ms : spans[s])
                us.push_back(ms * 1000.0 / lines);
            std::printf("  %-22s %s us (%s ms in all)\n", kSideNames[s], show(spread(us), 1).c_str(),
                        show(spread(spans[s]), 0).c_str());
        }
        const Spread toWindow = spread(ratios(spans[Cli], spans[Window]));
        std::printf("  command line / window %s x  (target at most 1 x: %s)\n", show(toWindow, 3).c_str(),
                    toWindow.median <= 1.0 ? "met" : "MISSED");
        std::printf("  command line / bare   %s x\n", show(spread(ratios(spans[Cli], spans[Bare])), 3).c_str());
    }

    printSeveral(p, rounds, counts);

    printFootprint(p, rounds, before, workerDevices, workerRounds);

    std::string cleanup = "rm -rf '" + p.dir + "'";
    if (std::system(cleanup.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", p.dir.c_str());
    return 0;
}
