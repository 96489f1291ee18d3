// The update file on the engine alone: how its bytes split into rows, and that only a plausible
// update file is held; anything else is refused with its reason.
#include "EngineFixture.h"
#include "update/LineReader.h"
#include "update/RowCollector.h"

#include <QFile>

#include <cstring>
#include <functional>

// Pipes, sockets and devices in the file system are POSIX's: a Windows build leaves those cases out.
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace tovrel::testing {
namespace {

// ---- Line reader ----------------------------------------------------------------------------

struct SplitCase {
    const char* scenario;
    QByteArray input;
    QList<QByteArray> rows;
};

class LineSplitting : public ::testing::TestWithParam<SplitCase> {};

QList<QByteArray> splitInChunks(const QByteArray& input, qsizetype chunk)
{
    QList<QByteArray> rows;
    LineSplitter splitter;
    auto onLine = [&](const char* data, qsizetype size, LineEnd, qint64) { rows << QByteArray(data, size); };
    for (qsizetype at = 0; at < input.size(); at += chunk)
        splitter.feed(input.constData() + at, std::min(chunk, input.size() - at), onLine);
    splitter.finish(onLine);
    return rows;
}

TEST_P(LineSplitting, SameRowsWhereverTheChunksAreCut)
{
    const SplitCase& c = GetParam();
    for (qsizetype chunk : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(1 << 20)}) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(splitInChunks(c.input, chunk), c.rows);
    }
}

qsizetype endBytes(LineEnd end)
{
    return end == LineEnd::CRLF ? 2 : end == LineEnd::None ? 0 : 1;
}

// Each line's begin is where its bytes stand in the whole input, wherever the chunks are cut:
// the lines and their ends, one after the other from byte 0, cover the input exactly.
TEST_P(LineSplitting, EachLineBeginsWhereItsBytesStandInTheInput)
{
    const QByteArray& input = GetParam().input;
    for (qsizetype chunk : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(1 << 20)}) {
        SCOPED_TRACE(chunk);
        qint64 next = 0;
        int lines = 0;
        LineSplitter splitter;
        auto onLine = [&](const char* data, qsizetype size, LineEnd end, qint64 begin) {
            EXPECT_EQ(begin, next) << "line " << lines;
            EXPECT_EQ(input.mid(begin, size), QByteArray(data, size)) << "line " << lines;
            next = begin + size + endBytes(end);
            ++lines;
        };
        for (qsizetype at = 0; at < input.size(); at += chunk)
            splitter.feed(input.constData() + at, std::min(chunk, input.size() - at), onLine);
        splitter.finish(onLine);
        EXPECT_EQ(next, input.size());
        EXPECT_EQ(splitter.fed(), input.size());
        EXPECT_EQ(lines, GetParam().rows.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LineSplitting,
    ::testing::Values(
        SplitCase{"lf", ":10\n:20\n", {":10", ":20"}},
        SplitCase{"crlf", ":10\r\n:20\r\n", {":10", ":20"}},
        SplitCase{"lone_cr", ":10\r:20\r", {":10", ":20"}},
        SplitCase{"mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        SplitCase{"no_final_end", "a\nb", {"a", "b"}},
        SplitCase{"empty_lines", "\n\r\n\r", {"", "", ""}},
        SplitCase{"cr_cr_lf", "a\r\r\nb", {"a", "", "b"}},
        // The LF ahead is looked for once; the lone CRs before it and the CR LF after it still end lines.
        SplitCase{"lone_crs_before_an_lf", "a\rb\r\rc\nd\re\r\nf", {"a", "b", "", "c", "d", "e", "f"}},
        SplitCase{"empty_file", "", {}},
        SplitCase{"binary", QByteArray("\0\xFF;\x05\n", 5), {QByteArray("\0\xFF;\x05", 4)}}),
    [](const auto& info) { return std::string(info.param.scenario); });

// A line end is found at every place of the splitter's eight-byte steps and of the bytes after
// the last whole step, with bytes of every value beside it (0x8D and 0x8A are CR and LF with the
// top bit set; 0x0C and 0x0E their neighbours).
TEST(LineEndsEverywhere, AreFoundAtEveryPlaceOfAStep)
{
    for (const QByteArray& filler : {QByteArray("a"), QByteArray("\x8D"), QByteArray("\x8A"), QByteArray("\x0C"),
                                    QByteArray("\x0E"), QByteArray("\xFF"), QByteArray(1, '\0')}) {
        for (const QByteArray& end : {QByteArray("\n"), QByteArray("\r"), QByteArray("\r\n")}) {
            for (int before = 0; before <= 24; ++before) {
                for (int after = 0; after <= 9; ++after) {
                    const QByteArray first = filler.repeated(before), second = filler.repeated(after) + "z";
                    SCOPED_TRACE(::testing::Message() << "filler " << filler.toHex().toStdString() << " end "
                                                    << end.toHex().toStdString() << " " << before << "+" << after);
                    const QList<QByteArray> rows = splitInChunks(first + end + second, 1 << 20);
                    EXPECT_EQ(rows, (QList<QByteArray>{first, second}));
                }
            }
        }
    }
}

// ---- The rows held ----------------------------------------------------------------------------

class Rows : public EngineFixture, public ::testing::WithParamInterface<SplitCase> {};

// The rows are views into the file's bytes: the last row, with or without its line end, too.
TEST_P(Rows, HoldEveryLineExactlyAsItStands)
{
    QString error;
    ASSERT_TRUE(file.load(writeFile(QStringLiteral("fw.txt"), GetParam().input), &error)) << error.toStdString();
    QList<QByteArray> rows;
    for (int i = 0; i < file.rowCount(); ++i)
        rows << file.row(i);
    EXPECT_EQ(rows, GetParam().rows);
    EXPECT_EQ(file.bytes(), GetParam().input);
    EXPECT_EQ(file.row(file.rowCount()), QByteArray());
    EXPECT_EQ(file.row(-1), QByteArray());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, Rows,
    ::testing::Values(SplitCase{"lf", "ab\ncd\n", {"ab", "cd"}},
                      SplitCase{"no_final_end", "ab\ncd", {"ab", "cd"}},
                      SplitCase{"final_lone_cr", "ab\rcd\r", {"ab", "cd"}},
                      SplitCase{"final_empty_row_by_cr", "ab\r\r", {"ab", ""}},
                      SplitCase{"crlf_no_final_end", "ab\r\ncd", {"ab", "cd"}},
                      SplitCase{"one_row_no_end", "x", {"x"}},
                      // Rows the HEX rules leave out, and a text file's byte order mark line.
                      SplitCase{"hex_blank_lines_and_ctrl_z", "\r\n:00000001FF\r\r\n\x1A",
                                {":00000001FF"}},
                      SplitCase{"hex_ctrl_z_after_the_last_record", ":00000001FF\x1A", {":00000001FF"}},
                      SplitCase{"text_byte_order_mark_line", "\xEF\xBB\xBF\nabc", {"\xEF\xBB\xBF", "abc"}}),
    [](const auto& info) { return std::string(info.param.scenario); });

// Where each kept row's bytes stand in the file, counted by hand: a held byte order mark row is
// the file's first 3 bytes, a record less its Ctrl-Z begins where its line does, and a HEX file's
// blank lines leave no row.
struct PlaceCase {
    const char* scenario;
    QByteArray file;
    QList<QPair<qint64, qsizetype>> places;   // begin, size
};

class KeptRowPlaces : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(KeptRowPlaces, AreTheFilesOwnBytes)
{
    const PlaceCase& c = GetParam();
    for (qsizetype chunk : {qsizetype(1), qsizetype(2), qsizetype(1 << 20)}) {
        SCOPED_TRACE(chunk);
        QList<QPair<qint64, qsizetype>> places;
        RowCollector rows(c.file.size(), [&](qint64 begin, qsizetype size, bool) { places.append({begin, size}); });
        LineSplitter splitter;
        for (qsizetype at = 0; at < c.file.size(); at += chunk)
            splitter.feed(c.file.constData() + at, std::min(chunk, c.file.size() - at), rows);
        splitter.finish(rows);
        rows.finish();
        EXPECT_TRUE(rows.refusal().isEmpty()) << rows.refusal().toStdString();
        EXPECT_EQ(places, c.places);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, KeptRowPlaces,
    ::testing::Values(
        PlaceCase{"byte_order_mark_row_then_text", "\xEF\xBB\xBF\r\nabc\n", {{0, 3}, {5, 3}}},
        PlaceCase{"byte_order_mark_row_alone", "\xEF\xBB\xBF\n", {{0, 3}}},
        PlaceCase{"ctrl_z_after_the_last_record", ":0100000055AA\r\n:00000001FF\x1A\x1A", {{0, 13}, {15, 11}}},
        PlaceCase{"hex_blank_lines_between", "\r\n:0100000055AA\r\r\n:00000001FF\n", {{2, 13}, {18, 11}}},
        PlaceCase{"cut_last_line", "ab\ncd", {{0, 2}, {3, 2}}}),
    [](const auto& info) { return std::string(info.param.scenario); });

// A DOS end of file after the last record, with no line end after it, loads as the same file
// without it: the same rows, counts and lines to send.
struct CtrlZCase {
    const char* scenario;
    QByteArray withCtrlZ;
    QByteArray without;
};

void PrintTo(const CtrlZCase& c, std::ostream* os)
{
    *os << c.scenario;
}

class CtrlZAtTheEnd : public EngineFixture, public ::testing::WithParamInterface<CtrlZCase> {};

TEST_P(CtrlZAtTheEnd, LoadsWithTheRowsAndCountOfTheFileWithoutIt)
{
    UpdateFile plain;
    QString error;
    ASSERT_TRUE(plain.load(writeFile(QStringLiteral("plain.hex"), GetParam().without), &error)) << error.toStdString();
    ASSERT_TRUE(file.load(writeFile(QStringLiteral("ctrlz.hex"), GetParam().withCtrlZ), &error))
        << error.toStdString();
    ASSERT_EQ(file.rowCount(), plain.rowCount());
    for (int i = 0; i < plain.rowCount(); ++i)
        EXPECT_EQ(file.row(i), plain.row(i)) << "row " << i;
    EXPECT_EQ(file.countable(), plain.countable());
    EXPECT_EQ(file.linesToSend(), plain.linesToSend());
    EXPECT_EQ(file.bytes(), GetParam().withCtrlZ);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CtrlZAtTheEnd,
    ::testing::Values(
        CtrlZCase{"after_the_last_record", ":0100000055AA\r\n:00000001FF\x1A", ":0100000055AA\r\n:00000001FF"},
        CtrlZCase{"a_run_after_the_last_record", ":0100000055AA\r\n:00000001FF\x1A\x1A\x1A",
                  ":0100000055AA\r\n:00000001FF"},
        CtrlZCase{"then_a_lone_cr", ":0100000055AA\r:00000001FF\x1A\r", ":0100000055AA\r:00000001FF\r"},
        CtrlZCase{"alone_on_the_last_line", ":0100000055AA\n:00000001FF\n\x1A\x1A", ":0100000055AA\n:00000001FF\n"}),
    [](const auto& info) { return std::string(info.param.scenario); });

struct RefusedFile {
    const char* scenario;
    // Makes the file in the folder and returns its path.
    std::function<QString(const QString& folder)> make;
    const char* reason;
};

QString write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

QString sparse(const QString& folder)
{
    QFile file(folder + QStringLiteral("/huge.hex"));
    if (!file.open(QIODevice::WriteOnly) || !file.resize(30LL << 30))
        return QString();
    return file.fileName();
}

#ifndef _WIN32
QString makeFifo(const QString& folder)
{
    const QString path = folder + QStringLiteral("/fifo.hex");
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path : QString();
}

QString makeSocket(const QString& folder)
{
    const QString path = folder + QStringLiteral("/socket.hex");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (fd < 0 || name.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        return QString();
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);   // the socket file stays
    return bound ? path : QString();
}
#endif

QString linkTo(const QString& folder, const QString& target)
{
    const QString path = folder + QStringLiteral("/link.hex");
    return QFile::link(target, path) ? path : QString();
}

class Refused : public EngineFixture, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(Refused, HoldsNothingAndNamesTheReason)
{
    QString error;
    ASSERT_TRUE(file.load(writeFile(QStringLiteral("good.hex"), "a\n"), &error));
    const QString path = GetParam().make(tempDir.path());
    ASSERT_FALSE(path.isEmpty());
    // A pipe with no writer would hang here for good; /dev/zero would never end.
    EXPECT_FALSE(file.load(path, &error));
    EXPECT_EQ(error, QLatin1String(GetParam().reason));
    EXPECT_EQ(file.rowCount(), 0);
    EXPECT_EQ(file.countable(), 0);
    EXPECT_TRUE(file.bytes().isEmpty());
    EXPECT_FALSE(file.hasLinesToSend());
}

const QByteArray kValidHex(":0100000055AA\n:020010000102EB\n:00000001FF\n");

INSTANTIATE_TEST_SUITE_P(
    Files, Refused,
    ::testing::Values(
        RefusedFile{"sparse_30_gib", sparse, "larger than 64 MiB"},
        RefusedFile{"proc_pagemap", [](const QString&) { return QStringLiteral("/proc/self/pagemap"); },
                    "reads more than its size"},
        RefusedFile{"proc_status", [](const QString&) { return QStringLiteral("/proc/self/status"); },
                    "reads more than its size"},
        RefusedFile{"binary_with_nul",
                    [](const QString& f) { return write(f + "/prog.HEX", QByteArray("\x7f" "ELF\x02\x01\x01\x00\n", 9)); },
                    "binary (NUL bytes)"},
        RefusedFile{"hex_checksum_wrong",
                    [](const QString& f) { return write(f + "/bad.hex", ":0100000055AA\n:020010000102EC\n:00000001FF\n"); },
                    "line 2: bad HEX checksum"},
        RefusedFile{"hex_byte_count_wrong",
                    [](const QString& f) { return write(f + "/bad.hex", ":0100000055AA\n\n:030010000102EB\n"); },
                    "line 3: bad HEX byte count"},
        RefusedFile{"hex_odd_digits",
                    [](const QString& f) { return write(f + "/bad.hex", ":0100000055AA\n:0100000055A\n"); },
                    "line 2: odd HEX digit count"},
        RefusedFile{"hex_trailing_space",
                    [](const QString& f) { return write(f + "/sp.hex", ":0100000055AA\n:00000001FF \n"); },
                    "line 2: trailing space or tab"},
        RefusedFile{"hex_byte_order_mark",
                    [](const QString& f) { return write(f + "/bom.hex", "\xEF\xBB\xBF" + kValidHex); },
                    "line 1: byte order mark"},
        RefusedFile{"only_line_ends", [](const QString& f) { return write(f + "/nl.hex", QByteArray(1 << 20, '\n')); },
                    "too many short lines"},
        RefusedFile{"only_crlf_line_ends",
                    [](const QString& f) { return write(f + "/crlf.hex", QByteArrayLiteral("\r\n").repeated(1 << 17)); },
                    "too many short lines"},
        RefusedFile{"folder", [](const QString& f) { return f; }, "it is a folder, not a file"}),
    [](const auto& info) { return std::string(info.param.scenario); });

#ifndef _WIN32
// Special files are the POSIX systems' own: Windows has no FIFO, /dev/zero or socket file.
INSTANTIATE_TEST_SUITE_P(
    SpecialFiles, Refused,
    ::testing::Values(
        RefusedFile{"fifo_without_writer", makeFifo, "it is a pipe, not a regular file"},
        RefusedFile{"dev_zero", [](const QString&) { return QStringLiteral("/dev/zero"); },
                    "it is a device, not a regular file"},
        RefusedFile{"socket", makeSocket, "it is a socket, not a regular file"},
        RefusedFile{"link_to_a_fifo", [](const QString& folder) { return linkTo(folder, makeFifo(folder)); },
                    "it is a pipe, not a regular file"}),
    [](const auto& info) { return std::string(info.param.scenario); });
#endif

struct LoadedFile {
    const char* scenario;
    QByteArray content;
    int countable;
    int linesToSend;   // what an update sends: the lines before the end mark's
};

class Loaded : public EngineFixture, public ::testing::WithParamInterface<LoadedFile> {};

TEST_P(Loaded, LoadsAsBefore)
{
    QString error;
    ASSERT_TRUE(file.load(writeFile(QStringLiteral("fw.hex"), GetParam().content), &error)) << error.toStdString();
    EXPECT_EQ(file.countable(), GetParam().countable);
    EXPECT_EQ(file.linesToSend(), GetParam().linesToSend);
    EXPECT_EQ(file.hasLinesToSend(), GetParam().linesToSend > 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Loaded,
    ::testing::Values(
        LoadedFile{"valid_hex", kValidHex, 3, 3},
        // Lower-case digits; a bad record after the end mark's line is never sent but still counts.
        LoadedFile{"valid_hex_lower_case", ":020010000102eb\n:00000001ff;\n:bad\n", 2, 1},
        // Not every line is a record: another text format, sent as it stands.
        LoadedFile{"text_with_a_colon_line", "hello\n:12\n", 2, 2},
        // Lines after the end mark count for the progress but are never sent.
        LoadedFile{"text_after_the_end_mark", "A\nB\n;\nC\n", 3, 2},
        LoadedFile{"first_line_ends_it", ";\n:0100000055AA\n", 1, 0},
        LoadedFile{"empty", "", 0, 0},
        // No line shows the format: a text file whose every line goes as it stands.
        LoadedFile{"only_blank_lines", "\n\r\n", 2, 2},
        // CR CR LF: a blank line after every record, none of them counted.
        LoadedFile{"hex_cr_cr_lf", ":0100000055AA\r\r\n:00000001FF\r\r\n", 2, 2}),
    [](const auto& info) { return std::string(info.param.scenario); });

// The rows an update reads without a copy, and which of them hold the end mark, as loading
// found them: the first and a later one alike, none outside the file.
class RowViews : public EngineFixture {};

TEST_F(RowViews, AndEndMarksAreWhatLoadingFound)
{
    const QByteArray content("A\r\n\nB;\nC\n;x\n\xEF\xBB\xBF");
    QString error;
    ASSERT_TRUE(file.load(writeFile(QStringLiteral("fw.txt"), content), &error)) << error.toStdString();
    const QList<QByteArray> rows{"A", "", "B;", "C", ";x", "\xEF\xBB\xBF"};
    const QList<bool> endMarks{false, false, true, false, true, false};
    ASSERT_EQ(file.rowCount(), rows.size());
    for (int i = 0; i < file.rowCount(); ++i) {
        SCOPED_TRACE(i);
        const QByteArrayView view = file.rowView(i);
        EXPECT_EQ(view.toByteArray(), rows[i]);
        EXPECT_EQ(file.row(i), rows[i]);
        // A view into the bytes held, not into a copy of them.
        EXPECT_GE(view.data(), file.bytes().constData());
        EXPECT_LE(view.data() + view.size(), file.bytes().constData() + file.bytes().size());
        EXPECT_EQ(file.holdsEndMark(i), endMarks[i]);
    }
    EXPECT_FALSE(file.holdsEndMark(-1));
    EXPECT_FALSE(file.holdsEndMark(file.rowCount()));
    EXPECT_TRUE(file.rowView(file.rowCount()).isEmpty());
    EXPECT_EQ(file.linesToSend(), 2);
    EXPECT_EQ(file.countable(), 4);
}

// An empty row whose CR is the last byte of one read and whose end is known only from the next:
// the row reaches the loader with no bytes of its own (AddressSanitizer and UBSan watch here).
TEST(RowsAtAReadBoundary, AnEmptyRowEndedByTheLastByteOfAReadIsKeptAndCounted)
{
    const QByteArray first = QByteArray("row\n\r");
    const QByteArray second = QByteArray("next\n");
    QList<QByteArray> kept;
    const QByteArray whole = first + second;
    RowCollector rows(whole.size(),
                      [&](qint64 begin, qsizetype size, bool) { kept << whole.mid(begin, size); });
    LineSplitter splitter;
    splitter.feed(first.constData(), first.size(), rows);
    splitter.feed(second.constData(), second.size(), rows);
    splitter.finish(rows);
    EXPECT_EQ(kept, (QList<QByteArray>{"row", "", "next"}));
    EXPECT_EQ(rows.countable(), 3);
    EXPECT_TRUE(rows.refusal().isEmpty());
}

} // namespace
} // namespace tovrel::testing
