// Loading a large update file: Browse press to "Selected file: ...", and the memory it takes,
// against the strongest plain loop that builds the same rows (the whole file in one read, split
// with memchr, rows copied into one buffer with their ends), and `wc -l` as the floor (reads the
// file, counts lines, keeps nothing). Cold runs are fresh processes whose heap pages are not yet
// touched; warm runs repeat the load in the same process. The file is in the page cache for all.
#include "BenchSupport.h"

#include "fakes/FakeDesktop.h"
#include "fakes/FakeSerial.h"
#include "fakes/VirtualClock.h"
#include "ui/Listbox.h"
#include "ui/Window1.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <memory>

#include <sys/stat.h>

using namespace bench;
using namespace tovrel;
using namespace tovrel::testing;

namespace {

// Written in decimal megabytes, while the report divides by 1024 * 1024, so this size prints as
// 19.1 MiB. Both test files are built from it.
constexpr long long kFileBytes = 20 * 1000 * 1000;

// Intel HEX data records of 16 bytes, CR LF, with an end record.
std::string makeHexFile(long long targetBytes)
{
    std::string file;
    // The 64 spare bytes cover the overshoot: the loop can pass the target by at most one 45-byte
    // record less a byte, and the end record adds 13, so the string never has to grow.
    file.reserve(static_cast<size_t>(targetBytes) + 64);
    unsigned address = 0;
    char record[64];
    while (static_cast<long long>(file.size()) < targetBytes) {
        // The checksum runs over the length byte, both address bytes and the data; the record type
        // is 00 and adds nothing. Masking the address bytes keeps the sum in step with the four
        // printed digits once the address passes 0xFFFF and the printed one wraps to 0000.
        unsigned sum = 0x10 + (address >> 8 & 0xFF) + (address & 0xFF);
        int n = std::snprintf(record, sizeof record, ":10%04X00", address & 0xFFFF);
        for (unsigned i = 0; i < 16; ++i) {
            const unsigned byte = (address + i * 7) & 0xFF;
            sum += byte;
            n += std::snprintf(record + n, sizeof record - static_cast<size_t>(n), "%02X", byte);
        }
        // The checksum is the two's complement of the low byte of the sum. For the first record
        // the sum is 0x10 + 840 = 0x358, so 0x100 - 0x58 gives A8. The outer mask matters when the
        // low byte is 0: 0x100 would otherwise print as three digits.
        std::snprintf(record + n, sizeof record - static_cast<size_t>(n), "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        file += record;
        address += 16;
    }
    file += ":00000001FF\r\n";
    return file;
}

struct Load {
    double ms = 0;
    long rows = 0;
};

// The same rows as the utility keeps (ends at LF, CR LF or a lone CR; a line end at the very end
// makes no extra row), and the same count of rows without ';'.
struct BaselineRows {
    // All row text back to back, without line ends or separators.
    std::unique_ptr<char[]> data;
    // Row i runs from ends[i - 1] (0 for the first row) up to ends[i]; an empty row repeats the
    // previous value.
    std::vector<size_t> ends;
    long withoutEndMark = 0;
};

// Reads the file whole, then copies the rows out of it, so both buffers exist at once and the peak
// is about twice the file. The first is freed on return and only the rows stay held. Expects a
// fresh `rows`, since ends and the count are added to, not cleared.
bool loadBaseline(const std::string& path, BaselineRows& rows)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return false;
    const size_t size = static_cast<size_t>(st.st_size);
    // Plain new[] leaves the bytes unset, so the pages are first touched by read() and no time
    // goes into zeroing them.
    std::unique_ptr<char[]> whole(new char[size]);
    size_t got = 0;
    // read() may deliver less than asked, so it is repeated until the size from fstat() is
    // reached. An error or an early end stops the loop, and the rows are then made from the `got`
    // bytes that arrived.
    while (got < size) {
        const ssize_t n = ::read(fd, whole.get() + got, size - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);

    // `got` bytes are enough for any input, because rows only lose their line ends in the copy.
    // That is why addRow needs no bounds check.
    rows.data.reset(new char[got]);
    size_t used = 0;
    auto addRow = [&](const char* row, size_t length) {
        std::memcpy(rows.data.get() + used, row, length);
        used += length;
        rows.ends.push_back(used);
        if (!std::memchr(row, ';', length))
            ++rows.withoutEndMark;
    };
    const char* p = whole.get();
    const char* const end = p + got;
    // Each pass takes one stretch up to an LF or the end of the file. "A\rB\r\nC" gives row A from
    // the lone CR, row B from the CR LF and row C from the unended tail, with ends 1, 2, 3.
    while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* segmentEnd = lf ? lf : end;
        // Lone CRs inside the segment end rows too; a CR right before the LF is part of CR LF.
        for (;;) {
            // The search stops at segmentEnd, so a file without any CR is not scanned to its end
            // again for every line.
            const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(segmentEnd - p)));
            if (!cr || (lf && cr + 1 == segmentEnd))
                break;
            addRow(p, static_cast<size_t>(cr - p));
            p = cr + 1;
        }
        size_t length = static_cast<size_t>(segmentEnd - p);
        // The length test comes first because an empty stretch has no last byte of its own: for a
        // file starting with LF, segmentEnd[-1] would lie before the buffer.
        if (lf && length > 0 && segmentEnd[-1] == '\r')
            --length;
        // An LF makes a row even when nothing precedes it. Without an LF, an empty remainder means
        // the file ended in a line end, and no row is added.
        if (lf || length > 0)
            addRow(p, length);
        p = lf ? lf + 1 : end;
    }
    return true;
}

// The figures of one child process. Both memory fields are growth over the resident size just
// before the cold load, not totals.
struct Side {
    double coldMs = 0, warmMs = 0;
    long heldKiB = 0, peakKiB = 0, rows = 0;
};

// One child process: a cold load, its memory, then the same load again (warm).
int runChild(const std::string& mode, const std::string& path)
{
    Side side;
    if (mode == "utility") {
        // Has to be set before QApplication is constructed, as that is when Qt picks its platform
        // plugin.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        int argc = 1;
        // QApplication keeps references to argc and argv, so these locals must outlive it; being
        // declared before it, they do.
        char name[] = "bench-load";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        FakeSerialSystem system;
        system.add(QStringLiteral("ttyUSB0"));
        VirtualClock clock;
        FakeDesktop desktop;
        // Created last so that it is destroyed first, while the serial system, clock and desktop
        // it was given pointers to still exist.
        std::unique_ptr<Window1> window =
            Window1::Create(Services{&system, std::make_unique<FakeSerial>(), &clock, &desktop});
        auto browse = [&] {
            // The file name is queued before the press because click() runs the connected slots
            // before it returns, which also lets the two clock reads enclose the whole load.
            desktop.fileAnswers.push_back(QString::fromStdString(path));
            const long long start = monoNs();
            window->cmdBrowse->click();
            const double ms = static_cast<double>(monoNs() - start) / 1e6;
            if (!window->lblFileName->text().startsWith(QStringLiteral("Selected file: ")))
                std::fprintf(stderr, "load failed: %s\n", qPrintable(window->lblFileName->text()));
            return ms;
        };
        // Read once the window stands, so Qt and the window itself are left out of the growth. The
        // peak is reset after that for the same reason: memory used during start-up must not count
        // as the load's.
        const long before = statusKiB(0, "VmRSS:");
        resetPeak(0);
        side.coldMs = browse();
        // Memory is read before the second browse, so it describes the cold load alone.
        side.heldKiB = statusKiB(0, "VmRSS:") - before;
        side.peakKiB = statusKiB(0, "VmHWM:") - before;
        side.rows = window->Listbox1->ListCount();
        // Browsing again drops the rows first, as a person choosing the file again would.
        side.warmMs = browse();
    } else {
        const long before = statusKiB(0, "VmRSS:");
        resetPeak(0);
        auto load = [&](BaselineRows& rows) {
            const long long start = monoNs();
            if (!loadBaseline(path, rows))
                std::fprintf(stderr, "baseline load failed\n");
            return static_cast<double>(monoNs() - start) / 1e6;
        };
        {
            BaselineRows rows;
            side.coldMs = load(rows);
            side.heldKiB = statusKiB(0, "VmRSS:") - before;
            side.peakKiB = statusKiB(0, "VmHWM:") - before;
            side.rows = static_cast<long>(rows.ends.size());
        }
        BaselineRows again;
        side.warmMs = load(again);
    }
    // The only line on standard output, in the order measureChild() scans it. Errors go to stderr
    // so they can't be taken for figures. A field added here must be added there too.
    std::printf("%f %f %ld %ld %ld\n", side.coldMs, side.warmMs, side.heldKiB, side.peakKiB, side.rows);
    return 0;
}

// Runs this same program with "--load", which main() hands to runChild(). It succeeds only if a
// line arrives in time and all five numbers parse; after a failure `side` may be partly filled, so
// callers must drop it.
bool measureChild(const std::string& self, const std::string& mode, const std::string& path, Side& side)
{
    Child child;
    if (!child.start({self, "--load", mode, path}))
        return false;
    const auto line = child.readLine(120000);
    child.wait(30000);
    return line && std::sscanf(line->c_str(), "%lf %lf %ld %ld %ld", &side.coldMs, &side.warmMs, &side.heldKiB,
                               &side.peakKiB, &side.rows) == 5;
}

// Process start to exit.
double timeProcess(const std::vector<std::string>& argv)
{
    const Spawned run = spawnAndWait(argv);
    return run.wallMs > 0 ? run.wallMs : -1;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before any set-up: a child started by measureChild() would otherwise build its own
    // file and start children in turn.
    if (argc == 4 && std::string(argv[1]) == "--load")
        return runChild(argv[2], argv[3]);

    const int rounds = roundsFrom(argc, argv, 5);
    char dirTemplate[] = "/tmp/bench-load-XXXXXX";
    if (!mkdtemp(dirTemplate))
        return 1;
    const std::string dir = dirTemplate;
    const std::string path = dir + "/large.HEX";
    const std::string content = makeHexFile(kFileBytes);
    {
        // Binary mode keeps the CR LF pairs as built, and the scope closes the file, so every byte
        // is written out before a child reads it.
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    long lines = 0;
    // Every record ends in one LF, so this is also the number of rows to expect: 444445 data
    // records and the end record make 444446.
    for (char c : content)
        lines += c == '\n';
    const double fileMiB = static_cast<double>(content.size()) / (1024.0 * 1024.0);
    const std::string self = selfPath();

    // One untimed pass of each side: the file, the programs and their libraries are in the page
    // cache before any round.
    Side warmUp;
    measureChild(self, "utility", path, warmUp);
    measureChild(self, "baseline", path, warmUp);
    timeProcess({"wc", "-l", path});

    std::vector<double> coldU, coldB, warmU, warmB, floorMs, heldU, heldB, peakU, peakB;
    long rowsU = 0, rowsB = 0;
    for (int r = 0; r < rounds; ++r) {
        Side u, b;
        double wc = 0;
        bool ok = true;
        // The three sides take turns at going first.
        for (int k = 0; k < 3; ++k) {
            // Round 0 runs utility, baseline, wc; round 1 baseline, wc, utility; round 2 wc,
            // utility, baseline.
            switch ((r + k) % 3) {
            // The measurement stands left of &&, so it still runs when an earlier side of the
            // round has failed.
            case 0: ok = measureChild(self, "utility", path, u) && ok; break;
            case 1: ok = measureChild(self, "baseline", path, b) && ok; break;
            case 2: {
                // Timing wc on an empty input gives the cost of starting it. With 6 ms for the
                // file and 1 ms for nothing, the floor is 5 ms.
                const double empty = timeProcess({"wc", "-l", "/dev/null"});
                wc = timeProcess({"wc", "-l", path}) - empty;
                break;
            }
            }
        }
        if (!ok) {
            std::fprintf(stderr, "round %d failed; left out\n", r + 1);
            // Skipping the whole round keeps the vectors equally long, with the same index meaning
            // the same round, which the ratios depend on.
            continue;
        }
        coldU.push_back(u.coldMs);
        coldB.push_back(b.coldMs);
        warmU.push_back(u.warmMs);
        warmB.push_back(b.warmMs);
        floorMs.push_back(wc);
        heldU.push_back(u.heldKiB / 1024.0);
        heldB.push_back(b.heldKiB / 1024.0);
        peakU.push_back(u.peakKiB / 1024.0);
        peakB.push_back(b.peakKiB / 1024.0);
        rowsU = u.rows;
        rowsB = b.rows;
        std::printf("  round %d: cold utility %.1f ms, baseline %.1f ms, wc -l %.1f ms; warm utility %.1f ms, "
                    "baseline %.1f ms\n",
                    r + 1, u.coldMs, b.coldMs, wc, u.warmMs, b.warmMs);
        std::fflush(stdout);
    }
    if (coldU.empty())
        return 1;

    std::printf("Loading a %.1f MiB update file of %ld lines (in the page cache), %zu rounds, sides rotated;\n"
                "median (min-max)%s:\n",
                fileMiB, lines, coldU.size(), rowsU == rowsB ? "" : " -- THE SIDES KEPT DIFFERENT ROW COUNTS");
    std::printf("  cold: a fresh process, heap pages not yet touched:\n");
    std::printf("    utility, Browse press to \"Selected file: ...\"        %s ms\n", show(spread(coldU), 1).c_str());
    std::printf("    baseline, whole file, memchr, rows into one buffer  %s ms\n", show(spread(coldB), 1).c_str());
    std::printf("    floor, wc -l (start to exit, less wc -l /dev/null)  %s ms\n", show(spread(floorMs), 1).c_str());
    // The ratio is formed from the two sides' runs and its spread taken afterwards; it need not
    // equal the ratio of the two medians printed above.
    const Spread coldRatio = spread(ratios(coldU, coldB));
    std::printf("    utility/baseline  %s x  (target at most 1.5 x: %s)\n", show(coldRatio, 2).c_str(),
                coldRatio.median <= 1.5 ? "met" : "MISSED");
    std::printf("    utility/floor     %s x\n", show(spread(ratios(coldU, floorMs)), 2).c_str());
    std::printf("  warm: the same load again in the same process:\n");
    std::printf("    utility           %s ms\n", show(spread(warmU), 1).c_str());
    std::printf("    baseline          %s ms\n", show(spread(warmB), 1).c_str());
    const Spread warmRatio = spread(ratios(warmU, warmB));
    std::printf("    utility/baseline  %s x  (target at most 1.5 x: %s)\n", show(warmRatio, 2).c_str(),
                warmRatio.median <= 1.5 ? "met" : "MISSED");
    std::printf("    utility/floor     %s x\n", show(spread(ratios(warmU, floorMs)), 2).c_str());
    std::printf("  memory growth of the cold load, held after it and at its peak (VmRSS, VmHWM):\n");
    const Spread held = spread(heldU);
    // The target is judged on the median: for a file of 19.1 MiB, at most about 57 MiB held.
    std::printf("    utility   held %s MiB = %.2f x the file (target at most 3 x: %s), peak %s MiB\n",
                show(held, 1).c_str(), held.median / fileMiB, held.median / fileMiB <= 3 ? "met" : "MISSED",
                show(spread(peakU), 1).c_str());
    const Spread heldBase = spread(heldB);
    std::printf("    baseline  held %s MiB = %.2f x the file, peak %s MiB\n", show(heldBase, 1).c_str(),
                heldBase.median / fileMiB, show(spread(peakB), 1).c_str());
    std::printf("  rows kept: utility %ld, baseline %ld\n", rowsU, rowsB);

    // The worst shape a file can have for memory: nothing but line ends, one empty row each.
    const std::string newlines = dir + "/newlines.HEX";
    {
        std::ofstream out(newlines, std::ios::binary);
        out << std::string(static_cast<size_t>(kFileBytes), '\n');
    }
    std::vector<double> heldN, peakN;
    for (int r = 0; r < rounds; ++r) {
        Side n;
        // A load that the window refuses only writes to stderr in the child, which still prints
        // its figures, so such runs are counted here.
        if (measureChild(self, "utility", newlines, n)) {
            heldN.push_back(static_cast<double>(n.heldKiB) / 1024.0);
            peakN.push_back(static_cast<double>(n.peakKiB) / 1024.0);
        }
    }
    if (!heldN.empty()) {
        const Spread peak = spread(peakN);
        // Here the target applies to the peak, not to what is held. fileMiB comes from the HEX
        // file, which is only 38 bytes longer than this one.
        std::printf("  a file of %.1f MiB of bare line ends (refused: too many short lines), %zu rounds:\n"
                    "    utility   held %s MiB, peak %s MiB = %.2f x the file (target at most 3 x: %s)\n",
                    fileMiB, heldN.size(), show(spread(heldN), 1).c_str(), show(peak, 1).c_str(),
                    peak.median / fileMiB, peak.median / fileMiB <= 3 ? "met" : "MISSED");
    }
    ::unlink(newlines.c_str());
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
    return 0;
}
