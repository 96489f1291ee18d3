// The update file's digest against coreutils' sha256sum, at the lengths where SHA-256's padding
// changes shape (55/56 bytes: the length still fits the last block, or not; 64: a whole block),
// fed whole and in uneven pieces.
#include "platform/Sha256.h"
#include "platform/Sha256Behind.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstring>

namespace tovrel::testing {
namespace {

QByteArray bytesOfLength(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 0x9E3779B9u;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

// What sha256sum says of the bytes; empty when it cannot be run.
QByteArray sha256sumOf(const QByteArray& bytes)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("sha256sum"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bytes"));
    QFile file(path);
    if (program.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    file.close();
    QProcess tool;
    tool.start(program, {path});
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
        return {};
    return tool.readAllStandardOutput().left(64);
}

class Sha256Length : public ::testing::TestWithParam<qsizetype> {};

TEST_P(Sha256Length, WholeAndInPiecesEqualsSha256sum)
{
    const QByteArray bytes = bytesOfLength(GetParam());
    const QByteArray expected = sha256sumOf(bytes);
    ASSERT_EQ(expected.size(), 64) << "sha256sum (coreutils) could not be run";

    EXPECT_EQ(Sha256::hexOf(bytes), expected);

    Sha256 sha(static_cast<std::uint64_t>(bytes.size()));
    qsizetype at = 0;
    for (qsizetype piece = 1; at < bytes.size(); piece = piece * 3 + 1) {
        const qsizetype n = std::min(piece, bytes.size() - at);
        sha.add(bytes.constData() + at, static_cast<std::size_t>(n));
        at += n;
    }
    EXPECT_EQ(sha.hex(), expected);
    // The digest taken starts it over: the same bytes again give the same digest.
    sha.add(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    EXPECT_EQ(sha.hex(), expected);
}

INSTANTIATE_TEST_SUITE_P(Padding, Sha256Length,
                         ::testing::Values(0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, (1 << 20) + 7),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

// The digest taken behind, on a thread of its own, of a stream read piece by piece into its
// rooms: streams of exactly N rooms and one byte more or less, reads shorter than a room, a
// reader far ahead that must wait for rooms the thread still reads, and reads of nothing (a
// reader's last read at the end of a file) between them.
struct BehindCase {
    const char* scenario;
    qsizetype length;
    std::size_t pieceBytes;
    int rooms;
    qsizetype readBytes;   // the most one read puts into a room
};

void PrintTo(const BehindCase& c, std::ostream* os)
{
    *os << c.scenario;
}

class Sha256BehindStream : public ::testing::TestWithParam<BehindCase> {};

TEST_P(Sha256BehindStream, EqualsSha256sumOfTheWholeStream)
{
    const BehindCase& c = GetParam();
    const QByteArray bytes = bytesOfLength(c.length);
    const QByteArray expected = sha256sumOf(bytes);
    ASSERT_EQ(expected.size(), 64) << "sha256sum (coreutils) could not be run";

    Sha256Behind sha(static_cast<std::uint64_t>(c.length), c.pieceBytes, c.rooms);
    ASSERT_EQ(sha.pieceBytes(), c.pieceBytes);
    for (int again = 0; again < 2; ++again) {
        SCOPED_TRACE(again);
        qsizetype at = 0;
        int reads = 0;
        while (at < bytes.size()) {
            char* const room = sha.room();
            if (++reads % 5 == 0) {
                // Nothing came: the same room serves the next read.
                sha.took(0);
                continue;
            }
            const qsizetype n =
                std::min({c.readBytes, static_cast<qsizetype>(c.pieceBytes), bytes.size() - at});
            std::memcpy(room, bytes.constData() + at, static_cast<size_t>(n));
            sha.took(static_cast<std::size_t>(n));
            at += n;
        }
        // The digest taken starts it over: the same stream again gives the same digest.
        EXPECT_EQ(sha.hex(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, Sha256BehindStream,
    ::testing::Values(BehindCase{"empty", 0, 64, 2, 64}, BehindCase{"exactly_one_room", 64, 64, 2, 64},
                      BehindCase{"exactly_five_rooms", 5 * 64, 64, 2, 64},
                      BehindCase{"five_rooms_and_a_byte", 5 * 64 + 1, 64, 2, 64},
                      BehindCase{"five_rooms_less_a_byte", 5 * 64 - 1, 64, 2, 64},
                      BehindCase{"reads_shorter_than_a_room", 1000, 64, 3, 7},
                      BehindCase{"one_room_asked_for_two_given", 999, 100, 1, 100},
                      // The reader fills rooms far faster than a digest of a MiB each empties them.
                      BehindCase{"reader_ahead_of_the_thread", (16 << 20) + 1, 1 << 20, 2, 1 << 20},
                      BehindCase{"many_small_rooms", (1 << 20) + 7, 4096, 8, 4096},
                      // Long enough for libcrypto, where the build has it.
                      BehindCase{"past_the_library_threshold", qsizetype(Sha256::kLibraryFromBytes) + 1, 64 << 10,
                                 4, 64 << 10}),
    [](const auto& info) { return std::string(info.param.scenario); });

// Which code takes the digest follows the bytes announced: Qt's below the threshold, libcrypto's
// from it on where the build has it, Qt's again when the library does not load (or when fewer
// bytes were announced than came); the digest is sha256sum's in every case.
#ifdef TOVREL_SHA256_LIBRARY
constexpr bool kBuiltWithLibrary = true;
#else
constexpr bool kBuiltWithLibrary = false;
#endif

struct SourceCase {
    const char* name;
    qint64 fromThreshold;      // the bytes, counted from the threshold
    qint64 announcedMore;      // announced beyond the bytes (negative: fewer)
    const char* loadInstead;   // a library to load in place of the built one, or null
    bool fromLibrary;          // where the build has libcrypto
};

void PrintTo(const SourceCase& c, std::ostream* os)
{
    *os << c.name;
}

// Loads `soname` in place of the built library while it lives, and the built one again after.
class LoadingInstead {
public:
    explicit LoadingInstead(const char* soname)
    {
        if (soname)
            Sha256::loadInsteadForTests(soname);
    }
    ~LoadingInstead() { Sha256::loadInsteadForTests(nullptr); }
};

class Sha256Source : public ::testing::TestWithParam<SourceCase> {};

TEST_P(Sha256Source, FollowsTheBytesAnnouncedAndGivesSha256sum)
{
    const SourceCase& c = GetParam();
    const QByteArray bytes = bytesOfLength(qsizetype(Sha256::kLibraryFromBytes) + c.fromThreshold);
    const QByteArray expected = sha256sumOf(bytes);
    ASSERT_EQ(expected.size(), 64) << "sha256sum (coreutils) could not be run";
    const LoadingInstead loading(c.loadInstead);

    Sha256 sha(static_cast<std::uint64_t>(bytes.size() + c.announcedMore));
    EXPECT_EQ(sha.fromLibrary(), kBuiltWithLibrary && c.fromLibrary);
    sha.add(bytes.constData(), 1000);
    sha.add(bytes.constData() + 1000, static_cast<std::size_t>(bytes.size() - 1000));
    EXPECT_EQ(sha.hex(), expected);
    if (c.announcedMore == 0) {
        EXPECT_EQ(Sha256::hexOf(bytes), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Threshold, Sha256Source,
    ::testing::Values(SourceCase{"a_byte_below", -1, 0, nullptr, false}, SourceCase{"at_it", 0, 0, nullptr, true},
                      SourceCase{"a_byte_above", 1, 0, nullptr, true},
                      SourceCase{"above_but_announced_below", 1, -2, nullptr, false},
                      SourceCase{"below_but_announced_above", -1, 1, nullptr, true},
                      SourceCase{"above_and_the_library_missing", 1, 0, "libtovrel-no-such-crypto.so.9", false},
                      SourceCase{"above_and_the_library_without_its_functions", 1, 0, "libz.so.1", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tovrel::testing
