// Intel HEX files are checked line by line: every record goes out exactly as it stands, blank
// lines and a final Ctrl-Z not at all, and anything else refuses the file naming its line.
// Other text files go line for line as they stand.
#include "EngineFixture.h"
#include "update/LineReader.h"
#include "update/RowCollector.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>

namespace tovrel::testing {
namespace {

struct Collected {
    QList<QByteArray> kept;
    int countable = 0;
    QString refusal;
};

// The loader's own path, without a window: the file's bytes in chunks of the given size.
Collected collect(const QByteArray& file, qsizetype chunk)
{
    Collected out;
    RowCollector rows(file.size(), [&](qint64 begin, qsizetype size, bool) { out.kept << file.mid(begin, size); });
    LineSplitter splitter;
    for (qsizetype at = 0; at < file.size() && !rows.refused(); at += chunk)
        splitter.feed(file.constData() + at, std::min(chunk, file.size() - at), rows);
    splitter.finish(rows);
    rows.finish();
    out.countable = rows.countable();
    out.refusal = rows.refusal();
    return out;
}

// ---- Files written by hand ------------------------------------------------------------------

// Valid records (their checksums worked out by hand).
const QByteArray kData1(":0100000055AA");
const QByteArray kData2(":020010000102EB");
const QByteArray kEnd(":00000001FF");
// kData2 with its checksum one off.
const QByteArray kBadSum(":020010000102EC");
// INHX16: an extended linear address of one word, a data record of two words.
const QByteArray kWords1(":010000040000FB");
const QByteArray kWords2(":0291B00068676A691B");

struct RulesCase {
    const char* scenario;
    QByteArray file;
    QList<QByteArray> kept;   // when loaded
    int countable;
    const char* refusal;      // empty when loaded
};

void PrintTo(const RulesCase& c, std::ostream* os)
{
    *os << c.scenario;
}

class HexRules : public ::testing::TestWithParam<RulesCase> {};

TEST_P(HexRules, KeepsExactlyTheseRowsOrRefusesNamingTheLine)
{
    const RulesCase& c = GetParam();
    // The verdict must not depend on where the reads cut the file.
    for (qsizetype chunk : {qsizetype(1), qsizetype(2), qsizetype(5), qsizetype(1 << 20)}) {
        SCOPED_TRACE(chunk);
        const Collected got = collect(c.file, chunk);
        EXPECT_EQ(got.refusal, QLatin1String(c.refusal));
        if (*c.refusal == '\0') {
            EXPECT_EQ(got.kept, c.kept);
            EXPECT_EQ(got.countable, c.countable);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loaded, HexRules,
    ::testing::Values(
        RulesCase{"lf", kData1 + "\n" + kData2 + "\n" + kEnd + "\n", {kData1, kData2, kEnd}, 3, ""},
        RulesCase{"crlf_lower_case", ":020010000102eb\r\n:00000001ff\r\n", {":020010000102eb", ":00000001ff"}, 2, ""},
        RulesCase{"lone_cr_no_final_end", kData1 + "\r" + kEnd, {kData1, kEnd}, 2, ""},
        // CR CR LF makes a blank line after every record: none of them is sent or counted.
        RulesCase{"cr_cr_lf", kData1 + "\r\r\n" + kData2 + "\r\r\n" + kEnd + "\r\r\n", {kData1, kData2, kEnd}, 3, ""},
        RulesCase{"blank_lines_before_and_between", "\n\r\n" + kData1 + "\n\n\n" + kEnd + "\n\n",
                  {kData1, kEnd}, 2, ""},
        RulesCase{"ctrl_z_after_the_last_line_end", kData1 + "\r\n" + kEnd + "\r\n\x1A", {kData1, kEnd}, 2, ""},
        RulesCase{"ctrl_z_at_the_end_of_the_last_record", kData1 + "\r\n" + kEnd + "\x1A", {kData1, kEnd}, 2, ""},
        RulesCase{"ctrl_z_padding_to_a_block", kData1 + "\r\n" + kEnd + "\r\n\x1A\x1A\x1A\x1A", {kData1, kEnd}, 2, ""},
        RulesCase{"ctrl_z_line_with_a_line_end", kData1 + "\n" + kEnd + "\n\x1A\r\n", {kData1, kEnd}, 2, ""},
        // From the end mark on, lines are never sent: kept as they stand, counted as ever.
        RulesCase{"anything_after_the_end_mark", kData1 + "\n:00000001FF;\nbuilt by hand \n\n\x1A",
                  {kData1, ":00000001FF;", "built by hand ", "", "\x1A"}, 4, ""},
        RulesCase{"end_mark_record_first", "\n:00000001FF;\n" + kData1 + "\n", {":00000001FF;", kData1}, 1, ""},
        RulesCase{"inhx16_word_counts", kWords1 + "\n" + kWords2 + "\n" + kEnd + "\n", {kWords1, kWords2, kEnd}, 3, ""},
        RulesCase{"largest_record",
                  ":FF000000" + QByteArray(255 * 2, '0') + "01\n" + kEnd + "\n",
                  {":FF000000" + QByteArray(255 * 2, '0') + "01", kEnd}, 2, ""},
        // Not a HEX file: every line as it stands, blank ones, Ctrl-Z and bad records included.
        RulesCase{"text_file", "hello \n\n\x1A\n:12\n", {"hello ", "", "\x1A", ":12"}, 4, ""},
        RulesCase{"text_file_with_blank_lines_first", "\n\nhello\n", {"", "", "hello"}, 3, ""},
        RulesCase{"only_blank_lines", "\n\r\n", {"", ""}, 2, ""},
        RulesCase{"text_file_with_a_byte_order_mark", "\xEF\xBB\xBFhello\n", {"\xEF\xBB\xBFhello"}, 1, ""},
        RulesCase{"byte_order_mark_line_then_text", "\xEF\xBB\xBF\n\nhello\n", {"\xEF\xBB\xBF", "", "hello"}, 3, ""},
        RulesCase{"first_line_is_the_end_mark", ";\n" + kData1 + "\n", {";", kData1}, 1, ""}),
    [](const auto& info) { return std::string(info.param.scenario); });

INSTANTIATE_TEST_SUITE_P(
    Refused, HexRules,
    ::testing::Values(
        RulesCase{"trailing_spaces", kData1 + "  \n" + kEnd + "\n", {}, 0, "line 1: trailing space or tab"},
        RulesCase{"trailing_tab", kData1 + "\n" + kEnd + "\t\r\n", {}, 0, "line 2: trailing space or tab"},
        RulesCase{"text_after_a_record", kData1 + " // reset\n", {}, 0, "line 1: text after the record"},
        RulesCase{"byte_order_mark", "\xEF\xBB\xBF" + kData1 + "\r\n" + kEnd + "\r\n", {}, 0,
                  "line 1: byte order mark"},
        RulesCase{"byte_order_mark_on_a_line_of_its_own", "\xEF\xBB\xBF\r\n\r\n" + kData1 + "\r\n", {}, 0,
                  "line 1: byte order mark"},
        RulesCase{"line_holding_only_a_space", kData1 + "\n \n" + kEnd + "\n", {}, 0, "line 2: only spaces or tabs"},
        RulesCase{"comment_line", kData1 + "\n# built 2026-12-15\n" + kEnd + "\n", {}, 0, "line 2: not a HEX record"},
        RulesCase{"non_hex_digit", kData1 + "\n:0200100001O2EB\n", {}, 0, "line 2: not HEX at column 12"},
        RulesCase{"non_hex_digit_last", ":0100000055AG\n", {}, 0, "line 1: not HEX at column 13"},
        RulesCase{"record_without_its_colon", kData1 + "\n020010000102EB\n", {}, 0, "line 2: no ':' at the start"},
        RulesCase{"ctrl_z_before_the_end", kData1 + "\n\x1A\n" + kEnd + "\n", {}, 0, "line 2: Ctrl-Z before the end"},
        RulesCase{"ctrl_z_after_a_record_before_the_end", kData1 + "\x1A\n" + kEnd + "\n", {}, 0,
                  "line 1: Ctrl-Z before the end"},
        // A wrong checksum is found whatever else the file holds after it.
        RulesCase{"bad_checksum_then_trailing_space", kData1 + "\n" + kBadSum + "\n" + kEnd + " \n", {}, 0,
                  "line 2: bad HEX checksum"},
        RulesCase{"bad_checksum_then_ctrl_z", kData1 + "\r\n" + kBadSum + "\r\n" + kEnd + "\r\n\x1A", {}, 0,
                  "line 2: bad HEX checksum"},
        RulesCase{"bad_checksum_then_a_space_line", kData1 + "\n" + kBadSum + "\n \n", {}, 0, "line 2: bad HEX checksum"},
        RulesCase{"bad_checksum_then_a_comment", kData1 + "\n" + kBadSum + "\n# end\n", {}, 0, "line 2: bad HEX checksum"},
        RulesCase{"bad_checksum_after_blank_lines", "\n\n" + kData1 + "\r\r\n" + kBadSum + "\r\r\n", {}, 0,
                  "line 5: bad HEX checksum"},
        RulesCase{"bad_byte_count", kData1 + "\n:030010000102EB\n", {}, 0, "line 2: bad HEX byte count"},
        RulesCase{"odd_digit_count", ":0100000055A\n", {}, 0, "line 1: odd HEX digit count"},
        RulesCase{"too_short", ":00000001\n", {}, 0, "line 1: HEX record too short"},
        // One width for the whole file: a byte count in a word file and the other way round.
        RulesCase{"byte_record_in_a_word_file", kWords1 + "\n" + kData1 + "\n", {}, 0, "line 2: bad HEX word count"},
        RulesCase{"word_record_in_a_byte_file", kData1 + "\n" + kWords2 + "\n", {}, 0, "line 2: bad HEX byte count"},
        // The other rules hold for HEX files too.
        RulesCase{"nul_byte", kData1 + "\n" + QByteArray(":00\0", 4) + "\n", {}, 0, "binary (NUL bytes)"}),
    [](const auto& info) { return std::string(info.param.scenario); });

// ---- Files made by the real tools -----------------------------------------------------------

struct ToolCase {
    const char* scenario;
    const char* program;
    // "IN" and "OUT" stand for the binary and the HEX file.
    QStringList arguments;
    // Record types ("04") the file must hold, so the case shows what it claims to.
    QList<QByteArray> types;
    QByteArray lineEnd;
    // What a user's tool chain did to the file afterwards.
    std::function<QByteArray(QByteArray)> after = {};
    int longestRecordBytes = 0;   // a record of this many data bytes, when not 0
    bool countsWords = false;     // INHX16
};

// The rows a line reader gives for any text, worked out apart from the loader's own splitter.
QList<QByteArray> linesOf(QByteArray file)
{
    file.replace("\r\n", "\n");
    file.replace('\r', '\n');
    if (file.endsWith('\n'))
        file.chop(1);
    return file.split('\n');
}

QByteArray toolInput()
{
    QByteArray binary;
    for (int i = 0; i < 700; ++i)
        binary += char((i * 37 + i / 256) & 0xFF);
    return binary;
}

void PrintTo(const ToolCase& c, std::ostream* os)
{
    *os << c.scenario;
}

class ToolFiles : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolFiles, EveryLineIsKeptExactlyAsItStands)
{
    const ToolCase& c = GetParam();
    const QString program = QStandardPaths::findExecutable(QLatin1String(c.program));
    if (program.isEmpty())
        GTEST_SKIP() << c.program << " is missing: scripts/setup installs it";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("firmware.bin"));
    const QString out = dir.filePath(QStringLiteral("firmware.hex"));
    QFile binaryFile(in);
    const QByteArray binary = toolInput();
    ASSERT_TRUE(binaryFile.open(QIODevice::WriteOnly) && binaryFile.write(binary) == binary.size());
    binaryFile.close();

    QStringList arguments = c.arguments;
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^IN$")), in);
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^OUT$")), out);
    QProcess tool;
    tool.start(program, arguments);
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    QFile hexFile(out);
    ASSERT_TRUE(hexFile.open(QIODevice::ReadOnly));
    QByteArray file = hexFile.readAll();
    if (c.after)
        file = c.after(file);

    // The file is what the case says it is.
    const QList<QByteArray> lines = linesOf(file);
    ASSERT_GT(lines.size(), 2);
    EXPECT_EQ(file.mid(lines[0].size(), c.lineEnd.size()), c.lineEnd);
    for (const QByteArray& type : c.types) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QByteArray& l) { return l.mid(7, 2) == type; }))
            << "no record of type " << type.toStdString();
    }
    bool longest = false;
    for (const QByteArray& line : lines) {
        const qsizetype dataBytes = (line.size() - 11) / 2;
        const int count = line.mid(1, 2).toInt(nullptr, 16);
        if (line.mid(7, 2) == "00") {
            EXPECT_EQ(dataBytes, c.countsWords ? 2 * count : count) << line.toStdString();
        }
        longest = longest || dataBytes == c.longestRecordBytes;
    }
    if (c.longestRecordBytes > 0) {
        EXPECT_TRUE(longest) << "no record of " << c.longestRecordBytes << " data bytes";
    }

    const Collected got = collect(file, 4096);
    EXPECT_EQ(got.refusal, QString());
    EXPECT_EQ(got.kept, lines);
    EXPECT_EQ(got.countable, lines.size());
}

QByteArray lowerCase(QByteArray file)
{
    return file.toLower();
}

QByteArray withoutFinalLineEnd(QByteArray file)
{
    while (file.endsWith('\n') || file.endsWith('\r'))
        file.chop(1);
    return file;
}

// Placed across a 64 KiB boundary, so an extended address record comes in the middle.
const QStringList kSrecIn{QStringLiteral("IN"), QStringLiteral("-binary"), QStringLiteral("-offset"),
                          QStringLiteral("0x1FF00")};

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolFiles,
    ::testing::Values(
        ToolCase{"objcopy", "objcopy", {"-I", "binary", "-O", "ihex", "IN", "OUT"}, {"00", "01"}, "\r\n"},
        // Below 1 MiB objcopy writes segment addresses, above it linear ones.
        ToolCase{"objcopy_segmented", "objcopy",
                 {"-I", "binary", "-O", "ihex", "--change-addresses", "0x2FF00", "IN", "OUT"},
                 {"00", "01", "02", "03"}, "\r\n"},
        ToolCase{"objcopy_linear", "objcopy",
                 {"-I", "binary", "-O", "ihex", "--change-addresses", "0x12FFF00", "--set-start", "0x12345678",
                  "IN", "OUT"},
                 {"00", "01", "04", "05"}, "\r\n"},
        ToolCase{"avr_objcopy", "avr-objcopy", {"-I", "binary", "-O", "ihex", "IN", "OUT"}, {"00", "01"}, "\r\n"},
        // Flash beyond 64 KiB (an ATmega2560's).
        ToolCase{"avr_objcopy_beyond_64_kib", "avr-objcopy",
                 {"-I", "binary", "-O", "ihex", "--change-addresses", "0x1FF00", "IN", "OUT"},
                 {"00", "01", "02"}, "\r\n"},
        ToolCase{"srec_cat_linear_lf", "srec_cat",
                 kSrecIn + QStringList{"-o", "OUT", "-intel", "-execution-start-address=0x12345678"},
                 {"00", "01", "04", "05"}, "\n"},
        ToolCase{"srec_cat_segmented_crlf", "srec_cat",
                 kSrecIn + QStringList{"-o", "OUT", "-intel", "-address-length=3", "-execution-start-address=0x12345",
                                       "-crlf"},
                 {"00", "01", "02", "03"}, "\r\n"},
        ToolCase{"srec_cat_255_byte_records_cr", "srec_cat",
                 kSrecIn + QStringList{"-o", "OUT", "-intel", "-obs=255", "-line-length=600", "-line-termination=cr"},
                 {"00", "01", "04"}, "\r", {}, 255},
        ToolCase{"srec_cat_lower_case", "srec_cat", kSrecIn + QStringList{"-o", "OUT", "-intel", "-crlf"},
                 {"00", "01", "04"}, "\r\n", lowerCase},
        ToolCase{"srec_cat_no_final_line_end", "srec_cat", kSrecIn + QStringList{"-o", "OUT", "-intel"},
                 {"00", "01", "04"}, "\n", withoutFinalLineEnd},
        ToolCase{"srec_cat_intel_16", "srec_cat", kSrecIn + QStringList{"-o", "OUT", "-intel_16"},
                 {"00", "01", "04"}, "\n", {}, 0, true},
        ToolCase{"srec_cat_intel_16_long_records_crlf", "srec_cat",
                 kSrecIn + QStringList{"-o", "OUT", "-intel_16", "-obs=254", "-line-length=600", "-crlf"},
                 {"00", "01", "04"}, "\r\n", {}, 254, true}),
    [](const auto& info) { return std::string(info.param.scenario); });

// ---- One record, every byte of it --------------------------------------------------------

class EveryByteOfARecord : public ::testing::TestWithParam<QByteArray> {};

// A record stays valid when one of its characters is replaced only by the other case of the same
// letter: any other byte there, a non-digit or a digit of another value (its sum then off by less
// than 256), makes it invalid. Every place of the record and every byte value, so a fault in how
// digits are judged several at a time shows wherever in a step it falls.
TEST_P(EveryByteOfARecord, IsValidOnlyWithTheSameDigitInEitherCase)
{
    const QByteArray record = GetParam();
    HexCount count = HexCount::Unknown;
    ASSERT_TRUE(isValidHexRecord(record.constData(), record.size(), &count));
    for (qsizetype at = 0; at < record.size(); ++at) {
        const char was = record[at];
        for (int b = 0; b < 256; ++b) {
            const char now = static_cast<char>(b);
            if (now == was)
                continue;
            QByteArray changed = record;
            changed[at] = now;
            const bool sameDigit = at > 0 && QByteArray(1, now).toUpper() == QByteArray(1, was).toUpper() &&
                                   QByteArrayLiteral("ABCDEF").contains(QByteArray(1, now).toUpper());
            HexCount fast = HexCount::Unknown, full = HexCount::Unknown;
            EXPECT_EQ(isValidHexRecord(changed.constData(), changed.size(), &fast), sameDigit)
                << "byte " << b << " at " << at;
            EXPECT_EQ(hexRecordFault(changed.constData(), changed.size(), &full).isEmpty(), sameDigit)
                << "byte " << b << " at " << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, EveryByteOfARecord,
    ::testing::Values(kData2,
                      // 16 data bytes 00-0F at 0100: 0x10 + 0x01 + 0x78 = 0x89, checksum 0x77.
                      QByteArray(":10010000000102030405060708090A0B0C0D0E0F77"),
                      QByteArray(":10010000000102030405060708090a0b0c0d0e0f77"),
                      ":FF000000" + QByteArray(255 * 2, '0') + "01"),
    [](const auto& info) { return "Record" + std::to_string(info.index) + "Chars" + std::to_string(info.param.size()); });

} // namespace
} // namespace tovrel::testing
