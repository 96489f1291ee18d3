// `tovrel-utility check` of a large HEX file (made by srec_cat, about 19 MiB and 444,000 lines)
// against a C reader that checks every record's checksum and does nothing else
// (bench-checksum-reader), the same reader judging digits as check does, sixteen or eight a step
// (bench-checksum-reader-words), the reader taking libcrypto's SHA-256 as it reads (check's whole
// work in C), and that again as check does it, the digest on a second thread and check's steps
// (bench-checksum-digest-reader-threads); `openssl dgst -sha256` and `sha256sum` beside them
// for the digest's share. Every side is a fresh process timed the same way: spawn to exit by this
// process's clock, its user and system CPU and its peak resident memory from wait4(). The file is
// in the page cache for all (one untimed run of each first). Rounds rotate which side goes first;
// ratios are taken per round. A child's peak starts from its parent's (the kernel keeps the larger
// across exec), so this process stays small: the file is made, and counted, by other processes,
// and a spawned `true` shows the floor every side's peak stands on. Run it pinned, every side on
// the same processors: `taskset -c 12,13 bench-check 11` for two (check and the threaded reader
// digest on the second), `taskset -c 12 bench-check 11` for one.
#include "BenchSupport.h"

#include <sys/resource.h>
#include <sys/stat.h>

using namespace bench;

namespace {

struct Side {
    const char* name;
    std::vector<std::string> argv;
    std::vector<double> wallMs, cpuMs, peakMiB;
};

// Bytes of no pattern a HEX reader could take a short cut on, the same every run.
bool writeBinary(const std::string& path, size_t size)
{
    std::string bytes(size, '\0');
    unsigned x = 12345;
    for (char& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 23);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--binary")
        return writeBinary(argv[2], 444444 * 16) ? 0 : 1;
    const std::string here = dirOf(argv[0]);
    const std::string utility = here + "/../tovrel-utility", reader = here + "/bench-checksum-reader";
    for (const std::string& program : {utility, reader, here + "/bench-checksum-reader-words",
                                        here + "/bench-checksum-digest-reader",
                                        here + "/bench-checksum-digest-reader-threads"}) {
        if (::access(program.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "build %s first (the digest readers need a build with OpenSSL)\n", program.c_str());
            return 1;
        }
    }
    const int rounds = roundsFrom(argc, argv, 11);
    char dirTemplate[] = "/tmp/bench-check-XXXXXX";
    if (!mkdtemp(dirTemplate))
        return 1;
    const std::string dir = dirTemplate, binary = dir + "/firmware.bin", hex = dir + "/firmware.HEX";
    // 16 data bytes a record, CR LF: 45 bytes a line, 444,444 data lines and the address records.
    const std::string make = "'" + selfPath() + "' --binary '" + binary + "' && srec_cat '" + binary +
                             "' -binary -o '" + hex + "' -intel -crlf -output_block_size 16";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "could not make the file with srec_cat (scripts/setup installs srecord)\n");
        return 1;
    }
    struct stat st {};
    ::stat(hex.c_str(), &st);
    const double fileMiB = static_cast<double>(st.st_size) / (1024.0 * 1024.0);
    long lines = 0;
    if (FILE* count = ::popen(("wc -l < '" + hex + "'").c_str(), "r")) {
        if (std::fscanf(count, "%ld", &lines) != 1)
            lines = 0;
        ::pclose(count);
    }

    std::vector<Side> sides{{"check", {utility, "check", hex}, {}, {}, {}},
                            {"C checksum reader", {reader, hex}, {}, {}, {}},
                            {"C reader, check's steps", {here + "/bench-checksum-reader-words", hex}, {}, {}, {}},
                            {"C reader + SHA-256", {here + "/bench-checksum-digest-reader", hex}, {}, {}, {}},
                            {"C, SHA on 2nd thread", {here + "/bench-checksum-digest-reader-threads", hex}, {}, {}, {}},
                            {"openssl dgst -sha256", {"openssl", "dgst", "-sha256", hex}, {}, {}, {}},
                            {"sha256sum", {"sha256sum", hex}, {}, {}, {}},
                            {"true (the floor)", {"true"}, {}, {}, {}}};
    for (Side& side : sides) {
        if (!spawnAndWait(side.argv).ok) {
            std::fprintf(stderr, "%s failed on the file\n", side.name);
            return 1;
        }
    }
    std::vector<double> toReader, toReaderCpu, toWordsReader, toDigestReader, toThreadedReader;
    for (int r = 0; r < rounds; ++r) {
        std::vector<Spawned> round(sides.size());
        bool ok = true;
        for (size_t k = 0; k < sides.size(); ++k) {
            const size_t s = (static_cast<size_t>(r) + k) % sides.size();
            round[s] = spawnAndWait(sides[s].argv);
            ok = ok && round[s].ok;
        }
        if (!ok) {
            std::fprintf(stderr, "round %d failed; left out\n", r + 1);
            continue;
        }
        for (size_t s = 0; s < sides.size(); ++s) {
            sides[s].wallMs.push_back(round[s].wallMs);
            sides[s].cpuMs.push_back(round[s].cpuMs);
            sides[s].peakMiB.push_back(round[s].peakMiB);
        }
        toReader.push_back(round[0].wallMs / round[1].wallMs);
        toReaderCpu.push_back(round[0].cpuMs / round[1].cpuMs);
        toWordsReader.push_back(round[0].wallMs / round[2].wallMs);
        toDigestReader.push_back(round[0].wallMs / round[3].wallMs);
        toThreadedReader.push_back(round[0].wallMs / round[4].wallMs);
    }
    if (toReader.empty())
        return 1;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::printf("check of %.2f MiB of Intel HEX (%ld lines, srec_cat -intel -crlf), %zu rounds, sides rotated,\n"
                "on %d processor(s); spawn to exit; median (min-max):\n",
                fileMiB, lines, toReader.size(), CPU_COUNT(&allowed));
    for (Side& side : sides) {
        std::vector<double> peakToFile;
        for (double peak : side.peakMiB)
            peakToFile.push_back(peak / fileMiB);
        std::printf("  %-26s %s ms, CPU %s ms, peak resident %s MiB (%s x the file)\n", side.name,
                    show(spread(side.wallMs), 1).c_str(), show(spread(side.cpuMs), 1).c_str(),
                    show(spread(side.peakMiB), 1).c_str(), show(spread(peakToFile), 2).c_str());
    }
    const Spread ratio = spread(toReader);
    std::printf("  check / C reader       %s x time, %s x CPU  (target at most 1.5 x: %s)\n", show(ratio, 2).c_str(),
                show(spread(toReaderCpu), 2).c_str(), ratio.median <= 1.5 ? "met" : "MISSED");
    std::printf("  check / C reader, check's steps %s x time\n", show(spread(toWordsReader), 2).c_str());
    std::printf("  check / C reader + SHA-256 %s x time\n", show(spread(toDigestReader), 2).c_str());
    std::printf("  check / C, SHA on 2nd thread %s x time\n", show(spread(toThreadedReader), 2).c_str());
    std::string cleanup = "rm -rf '" + dir + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
