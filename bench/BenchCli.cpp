// The command line (`tovrel-utility update`) against the window (tovrel-rig, offscreen) and the
// bare write / read-until-XON loop (bench-update --bare), each against its own simulator, timed
// by the simulator's clock (--report-accepted) from the first accepted line to the last; rounds
// rotate which side goes first. Then four devices at once against one alone, and the command
// line's footprint: exec to the first byte written, private and shared resident memory during an
// update, and files opened before the first byte; with `--before PATH` the same for another build
// of the program (an earlier commit's), rounds alternated and paired.
#include "BenchSupport.h"

#include <memory>

#include <stdlib.h>

using namespace bench;

namespace {

constexpr int kLines = 4000;
constexpr int kBaud = 115200;
constexpr int kDevices = 4;
constexpr int kTimeoutMs = 10 * 60 * 1000;
constexpr int kMemorySampleMs = 5000;   // into a 115200-baud run: well past the start delay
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

// Resident memory of a process and of its children (one level: the command line's workers).
long residentWithChildrenKiB(pid_t pid)
{
    long total = statusKiB(pid, "VmRSS:");
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    while (children >> child)
        total += statusKiB(child, "VmRSS:");
    return total;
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

// Several ports in one command line, each on its own simulator at kBaud: the slowest device's
// span, the whole run from exec to exit, and resident memory mid-run.
struct Many {
    double slowestSpanMs = -1;
    double wallMs = 0;
    long residentKiB = 0;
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
    const long long started = monoNs();
    if (!host.start(args, {"QT_QPA_PLATFORM="}, p.dir + "/many.log"))
        return many;
    sleepMs(kMemorySampleMs);
    many.residentKiB = residentWithChildrenKiB(host.pid());
    double slowest = 0;
    for (auto& sim : sims) {
        const double span = acceptedSpanMs(*sim);
        if (span < 0)
            return many;
        slowest = std::max(slowest, span);
    }
    if (host.wait(kTimeoutMs) != 0)
        return many;
    many.wallMs = static_cast<double>(monoNs() - started) / 1e6;
    many.slowestSpanMs = slowest;
    return many;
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

void printFootprint(const Paths& p, int rounds, const std::string& before)
{
    struct Side {
        std::string name, utility;
        std::vector<double> startup, opens, privateMiB, sharedMiB;
    };
    std::vector<Side> sides{{"this build", p.utility, {}, {}, {}, {}}};
    if (!before.empty())
        sides.push_back({"before (" + before + ")", before, {}, {}, {}, {}});
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < sides.size(); ++k) {
            Side& side = sides[(static_cast<size_t>(r) + k) % sides.size()];
            const double ms = startupToFirstByteMs(p, side.utility);
            const long opens = filesOpenedBeforeFirstByte(p, side.utility);
            const Resident resident = residentDuringUpdate(p, side.utility);
            if (ms > 0)
                side.startup.push_back(ms);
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
    std::printf("Command line's footprint, one port, %d rounds%s; median (min-max):\n", rounds,
                sides.size() > 1 ? ", sides alternated" : "");
    for (const Side& side : sides) {
        std::printf("  %s\n", side.name.c_str());
        std::printf("    exec to the first byte on the port   %s ms\n", show(spread(side.startup), 1).c_str());
        std::printf("    files opened before the first byte   %s\n", show(spread(side.opens), 0).c_str());
        std::printf("    resident %d s into an update: private %s MiB, shared %s MiB\n", kMemorySampleMs / 1000,
                    show(spread(side.privateMiB), 1).c_str(), show(spread(side.sharedMiB), 1).c_str());
    }
    if (sides.size() > 1 && sides[0].startup.size() == sides[1].startup.size())
        std::printf("  this build / before, exec to the first byte: %s x\n",
                    show(spread(ratios(sides[0].startup, sides[1].startup)), 3).c_str());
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
    for (const std::string& program : {p.utility, p.rig, p.devsim, p.bare}) {
        if (::access(program.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "build tovrel-utility, tovrel-rig, tovrel-devsim and bench-update first\n");
            return 1;
        }
    }
    const int rounds = roundsFrom(argc, argv, 5);
    // --before PATH: another build of the program to compare the footprint with.
    std::string before;
    bool footprintOnly = false;
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "--before" && i + 1 < argc)
            before = argv[++i];
        else if (std::string(argv[i]) == "footprint")
            footprintOnly = true;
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

    if (footprintOnly) {
        printFootprint(p, rounds, before);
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

    std::vector<double> oneSpan, manySpan, oneWall, manyWall, oneKiB, manyKiB;
    for (int r = 0; r < rounds; ++r) {
        Many one, many;
        if (r % 2 == 0) {
            one = runMany(1, p);
            many = runMany(kDevices, p);
        } else {
            many = runMany(kDevices, p);
            one = runMany(1, p);
        }
        if (one.slowestSpanMs < 0 || many.slowestSpanMs < 0) {
            std::fprintf(stderr, "several-device round %d failed; left out\n", r + 1);
            continue;
        }
        oneSpan.push_back(one.slowestSpanMs);
        manySpan.push_back(many.slowestSpanMs);
        oneWall.push_back(one.wallMs);
        manyWall.push_back(many.wallMs);
        oneKiB.push_back(static_cast<double>(one.residentKiB));
        manyKiB.push_back(static_cast<double>(many.residentKiB) / kDevices);
        std::printf("  round %d: one device %.0f ms, %d devices (slowest) %.0f ms\n", r + 1, one.slowestSpanMs,
                    kDevices, many.slowestSpanMs);
        std::fflush(stdout);
    }
    if (!oneSpan.empty()) {
        std::printf("%d devices at 115200 baud at once against one alone, %zu rounds:\n", kDevices, oneSpan.size());
        std::printf("  first to last accepted line: one %s ms, slowest of %d %s ms\n", show(spread(oneSpan), 0).c_str(),
                    kDevices, show(spread(manySpan), 0).c_str());
        const Spread ratio = spread(ratios(manySpan, oneSpan));
        std::printf("  %d / one               %s x  (target at most 1.1 x: %s)\n", kDevices, show(ratio, 3).c_str(),
                    ratio.median <= 1.1 ? "met" : "MISSED");
        std::printf("  exec to exit: one %s ms, %d %s ms, ratio %s x\n", show(spread(oneWall), 0).c_str(), kDevices,
                    show(spread(manyWall), 0).c_str(), show(spread(ratios(manyWall, oneWall)), 3).c_str());
        std::printf("  resident memory %d s into the run: one port %s MiB; %d ports (parent and workers) %s MiB "
                    "per port\n",
                    kMemorySampleMs / 1000, show(spread(ratios(oneKiB, std::vector<double>(oneKiB.size(), 1024))), 1).c_str(),
                    kDevices, show(spread(ratios(manyKiB, std::vector<double>(manyKiB.size(), 1024))), 1).c_str());
    }

    printFootprint(p, rounds, before);

    std::string cleanup = "rm -rf '" + p.dir + "'";
    if (std::system(cleanup.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", p.dir.c_str());
    return 0;
}
