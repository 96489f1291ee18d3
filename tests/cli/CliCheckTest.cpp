// `tovrel-utility check`: files judged as update judges them, with no port and no list of ports;
// and what every usage error says: one line and where the help is.
#include "CliRun.h"
#include "CliSupport.h"
#include "E2eSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace tovrel::cli_test {
namespace {

// Read straight from the disk, apart from the program under test, in the lower-case hex the
// expected output needs. An unreadable file gives a text that can equal no digest, so a comparison
// with it fails instead of passing on two empty values.
QByteArray sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("(unreadable)");
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// What `update` says of the file when it refuses it (exit 3), from its `failed` event. The port
// does not exist: the file is judged first, so it is never looked for.
QString updateRefusal(const QString& path)
{
    // The reason is taken from an event, so the run needs --json.
    CliRun run({QStringLiteral("update"), path, QStringLiteral("--json"), QStringLiteral("--port"),
                QStringLiteral("usbserial-X=/nonexistent/ttyUSB9")});
    // EXPECT and not ASSERT: an ASSERT returns without a value, which a function returning QString
    // can't compile.
    EXPECT_EQ(run.waitExit(), 3) << run.said();
    // The first `failed` event gives the reason. A line that isn't a JSON object parses to an
    // empty one, has no `event` and is passed over.
    for (const auto& [at, line] : run.lines()) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QStringLiteral("event")).toString() == QLatin1String("failed"))
            return event.value(QStringLiteral("reason")).toString();
    }
    // Without a `failed` event the reason is empty; the refused cases each have a non-empty
    // `reasonHas`, so the caller's check then fails.
    return QString();
}

// --- One file -------------------------------------------------------------------------------

struct FileCase {
    // Ends up as the last part of the test's name, so it must be unique in the suite and made of
    // letters and digits.
    const char* name;
    // A function and not a path, because the cases are built before any test has its temporary
    // folder; the test calls it once its own folder exists.
    std::function<QString(const QTemporaryDir&)> makeFile;   // returns the path to pass
    int lines;            // lines to send; -1: refused
    // A part of the refusal that must appear in it; read only when `lines` is negative, so
    // accepted cases leave it empty.
    const char* reasonHas;
};

// googletest finds this by the argument's type, so it must stay in the namespace of FileCase;
// without it a failing case would be shown as raw bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class CheckFile : public ::testing::TestWithParam<FileCase> {};

// An accepted file is held to an exact line with its count and digest. A refused one is also given
// to `update`, and the two commands must give the same reason word for word.
TEST_P(CheckFile, SaysOkWithLinesAndSha256_OrRefusesInUpdatesWords)
{
    const FileCase& c = GetParam();
    // Must outlive both runs, since its end deletes the file they read.
    QTemporaryDir dir;
    const QString path = c.makeFile(dir);
    CliRun run({QStringLiteral("check"), path});
    const int code = run.waitExit();
    // Checked before the branch, as a refusal too belongs on standard output and leaves standard
    // error empty.
    EXPECT_TRUE(run.err().isEmpty()) << run.said();
    if (c.lines >= 0) {
        EXPECT_EQ(code, 0) << run.said();
        // The whole output is compared, so an extra line or a missing newline fails. With 12 lines
        // it is the path, then ": ok, 12 lines to send, sha256 ", the digest and a newline.
        EXPECT_EQ(run.out().toStdString(), (path + QStringLiteral(": ok, ") + QString::number(c.lines) +
                                            QStringLiteral(" lines to send, sha256 ") +
                                            QString::fromLatin1(sha256Of(path)) + QLatin1Char('\n'))
                                               .toStdString());
        return;
    }
    EXPECT_EQ(code, 3) << run.said();
    const QString refusal = updateRefusal(path);
    // Comparing the commands with each other would also pass if both gave the same wrong reason;
    // this ties the reason to the case.
    EXPECT_TRUE(refusal.contains(QLatin1String(c.reasonHas))) << refusal.toStdString();
    EXPECT_EQ(run.out().toStdString(),
              (path + QStringLiteral(": refused: ") + refusal + QLatin1Char('\n')).toStdString());
}

// Returns the path so that a case can make its file and name it in one expression.
QString written(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    const QString path = dir.filePath(QLatin1String(name));
    e2e::writeFile(path, bytes);
    return path;
}

// check reads a file a MiB at a time: records of 15 and 17 bytes (CR LF included) before a line
// that then starts `intoLine` bytes before the first MiB ends.
constexpr qsizetype kPieceBytes = 1 << 20;
constexpr qsizetype kShortRecords(qsizetype intoLine)
{
    const qsizetype before = kPieceBytes - intoLine;
    const qsizetype longRecords = (before * 8) % 15;   // 17 is 2 mod 15, and 8 undoes 2
    return (before - 17 * longRecords) / 15;
}
constexpr int recordsBefore(qsizetype intoLine)
{
    return static_cast<int>(kShortRecords(intoLine) + (kPieceBytes - intoLine - 15 * kShortRecords(intoLine)) / 17);
}

QByteArray acrossAPiece(qsizetype intoLine, const QByteArray& there, int after)
{
    QByteArray bytes;
    for (int i = 0; i < (recordsBefore(intoLine) - kShortRecords(intoLine)); ++i)
        bytes += ":020000040000FA\r\n";
    for (qsizetype i = 0; i < kShortRecords(intoLine); ++i)
        bytes += ":0100000000FF\r\n";
    EXPECT_EQ(bytes.size(), kPieceBytes - intoLine);
    bytes += there;
    for (int i = 0; i < after; ++i)
        bytes += ":0100000000FF\r\n";
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Files, CheckFile,
    ::testing::Values(
        FileCase{"HexRecords",
                 [](const QTemporaryDir& d) {
                     std::vector<QByteArray> all = e2e::hexRecords(12);
                     all.push_back(e2e::kEndMark);
                     return written(d, "firmware.HEX", e2e::joinLines(all, "\r\n"));
                 },
                 12, ""},
        // Blank lines and a final Ctrl-Z are not sent; without an end mark every record goes.
        FileCase{"HexWithBlankLinesAndCtrlZ",
                 [](const QTemporaryDir& d) {
                     return written(d, "gaps.hex", ":0100000000FF\r\n\r\n\r\n:0100010001FD\r\n\x1a");
                 },
                 2, ""},
        // Not HEX: every line goes as it stands, up to the one holding ';'.
        FileCase{"PlainText",
                 [](const QTemporaryDir& d) { return written(d, "plain.HEX", "first\nsecond\nthird;\n"); }, 2, ""},
        // Lines after the end mark's are never sent, so they are not lines to send.
        FileCase{"LinesAfterTheEndMark",
                 [](const QTemporaryDir& d) { return written(d, "after.HEX", "first\nsecond\n;\nnever\nsent\n"); }, 2,
                 ""},
        FileCase{"Missing", [](const QTemporaryDir& d) { return d.filePath(QStringLiteral("none.HEX")); }, -1,
                 "none.HEX"},
        FileCase{"Folder", [](const QTemporaryDir& d) { return d.path(); }, -1, "it is a folder"},
        FileCase{"EndMarkFirst",
                 [](const QTemporaryDir& d) { return written(d, "empty.HEX", ":00000001FF;\r\n:0100000000FF\r\n"); },
                 -1, "has no line to send before the end mark"},
        // The CR ends the first MiB, its LF begins the next.
        FileCase{"CrLfCutBetweenPieces",
                 [](const QTemporaryDir& d) {
                     return written(d, "cut.HEX", acrossAPiece(14, ":0100000000FF\r\n", 3));
                 },
                 recordsBefore(14) + 4, ""},
        FileCase{"EndMarkInTheNextPiece",
                 [](const QTemporaryDir& d) {
                     return written(d, "mark.HEX", acrossAPiece(11, ":00000001FF;\r\n", 3));
                 },
                 recordsBefore(11), ""},
        FileCase{"BadRecordAcrossPieces",
                 [](const QTemporaryDir& d) {
                     return written(d, "across.HEX", acrossAPiece(5, ":0100000000FE\r\n", 3));
                 },
                 -1, "bad HEX checksum"},
        // Nothing at all: said to be empty, not to lack a line before an end mark it lacks too.
        FileCase{"Empty", [](const QTemporaryDir& d) { return written(d, "empty.HEX", ""); }, -1,
                 "empty.HEX is empty: it has no line to send"},
        FileCase{"BadChecksum",
                 [](const QTemporaryDir& d) {
                     return written(d, "bad.HEX", ":0100000000FF\r\n:0100010001FE\r\n:00000001FF;\r\n");
                 },
                 -1, "line 2: bad HEX checksum"}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// --- Digest of files made by srec_cat ------------------------------------------------------

// A tool's standard output; nothing when the tool is missing or fails.
std::optional<QByteArray> toolOutput(const QString& tool, const QStringList& arguments)
{
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

// check --json of the file gives the digest coreutils' sha256sum gives.
void expectCheckDigestIsSha256sums(const QString& path)
{
    const QByteArray sum = toolOutput(QStringLiteral("sha256sum"), {path}).value_or(QByteArray()).left(64);
    ASSERT_EQ(sum.size(), 64) << "sha256sum (coreutils) could not be run";

    CliRun run({QStringLiteral("check"), QStringLiteral("--json"), path});
    EXPECT_EQ(run.waitExit(), 0) << run.said();
    ASSERT_EQ(run.lines().size(), 1u) << run.said();
    const QJsonObject event = QJsonDocument::fromJson(run.lines()[0].second).object();
    EXPECT_EQ(event.value(QStringLiteral("sha256")).toString(), QString::fromLatin1(sum)) << run.said();
}

class CheckDigest : public ::testing::TestWithParam<int> {};

// The digest check prints is coreutils' sha256sum of the same file, for HEX files srec_cat made
// of binaries whose length puts the file's end around SHA-256's 64-byte blocks and past a MiB.
TEST_P(CheckDigest, OfAFileMadeBySrecCatIsSha256sums)
{
    QTemporaryDir dir;
    const QString binary = dir.filePath(QStringLiteral("firmware.bin"));
    const QString hex = dir.filePath(QStringLiteral("firmware.HEX"));
    QByteArray bytes(GetParam(), Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    e2e::writeFile(binary, bytes);
    if (QStandardPaths::findExecutable(QStringLiteral("srec_cat")).isEmpty())
        GTEST_SKIP() << "srec_cat is missing: scripts/setup installs it";
    ASSERT_TRUE(toolOutput(QStringLiteral("srec_cat"),
                            {binary, QStringLiteral("-binary"), QStringLiteral("-o"), hex, QStringLiteral("-intel"),
                             QStringLiteral("-crlf")})
                    .has_value());
    expectCheckDigestIsSha256sums(hex);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CheckDigest, ::testing::Values(0, 1, 16, 100, 4096, 3 << 20),
                         [](const auto& info) { return "Binary" + std::to_string(info.param); });

class CheckDigestOfPieces : public ::testing::TestWithParam<qint64> {};

// The digest is taken on a thread of its own while the file is judged, piece by piece: files of
// whole MiB (whole pieces, whatever their size up to a MiB) and a byte more or less are
// sha256sum's digest too. A text file of 64-byte lines, so the sizes are exact.
TEST_P(CheckDigestOfPieces, OfAFileOfWholePiecesAndAByteMoreOrLessIsSha256sums)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("firmware.txt"));
    QByteArray bytes;
    for (int line = 0; bytes.size() < GetParam(); ++line)
        bytes += QByteArray::number(line).rightJustified(63, '.') + '\n';
    bytes.truncate(GetParam());
    e2e::writeFile(path, bytes);
    expectCheckDigestIsSha256sums(path);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CheckDigestOfPieces,
                         ::testing::Values(qint64(1) << 20, (qint64(1) << 20) + 1, (qint64(3) << 20) - 1,
                                           qint64(4) << 20),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

// --- A large file ----------------------------------------------------------------------------

// The peak resident memory, in KiB, of `tovrel-utility ARGUMENTS` run to its end; -1 when it
// fails to start or ends with another code than `exitCode`.
long peakKiB(const QList<QByteArray>& arguments, int exitCode)
{
    const QByteArray program = TOVREL_UTILITY_PATH;
    std::vector<char*> argv{const_cast<char*>(program.constData())};
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (started != 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != exitCode)
        return -1;
    return usage.ru_maxrss;
}

long checkPeakKiB(const QString& path)
{
    return peakKiB({"check", QFile::encodeName(path)}, 0);
}

// check of a file of 48 MiB holds a piece of it at a time, never the whole: its peak is within a
// quarter of the file above its peak on a one-line file. (A child's peak starts from this
// process's, so the file is made by srec_cat, not here.)
TEST(CheckLargeFile, PeakMemoryIsAPieceOfTheFileNotTheWhole)
{
    if (QStandardPaths::findExecutable(QStringLiteral("srec_cat")).isEmpty())
        GTEST_SKIP() << "srec_cat is missing: scripts/setup installs it";
    QTemporaryDir dir;
    const QString large = dir.filePath(QStringLiteral("large.HEX"));
    const QString small = dir.filePath(QStringLiteral("small.HEX"));
    // 16 data bytes a record, 45 bytes a line with CR LF.
    ASSERT_TRUE(toolOutput(QStringLiteral("srec_cat"),
                           {QStringLiteral("-generate"), QStringLiteral("0"), QStringLiteral("0x1100000"),
                            QStringLiteral("-constant"), QStringLiteral("0xA5"), QStringLiteral("-o"), large,
                            QStringLiteral("-intel"), QStringLiteral("-crlf"), QStringLiteral("-obs=16")})
                    .has_value());
    e2e::writeFile(small, ":00000001FF\r\n");
    const qint64 fileKiB = QFileInfo(large).size() / 1024;
    ASSERT_GT(fileKiB, 40 * 1024);

    const long atRest = checkPeakKiB(small);
    const long judging = checkPeakKiB(large);
    ASSERT_GT(atRest, 0);
    ASSERT_GT(judging, 0);
    EXPECT_LT(judging - atRest, fileKiB / 4) << "peak " << judging << " KiB, at rest " << atRest << " KiB, file "
                                             << fileKiB << " KiB";
}

// Writes `line` again and again up to `bytes`, a block at a time: a child's peak starts from this
// process's, so the file is never held here whole.
bool writeRepeated(const QString& path, const QByteArray& line, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block = line.repeated(static_cast<qsizetype>((64 << 10) / line.size()));
    for (qint64 left = bytes; left > 0; left -= block.size()) {
        const qsizetype n = static_cast<qsizetype>(std::min<qint64>(left, block.size()));
        if (file.write(block.constData(), n) != n)
            return false;
    }
    return true;
}

struct ShortLinesCase {
    const char* scenario;
    QByteArray line;
    double mostTimesTheFile;   // the peak's growth over a refused one-line file, in files
};

void PrintTo(const ShortLinesCase& c, std::ostream* os)
{
    *os << c.scenario;
}

class LoadPeak : public ::testing::TestWithParam<ShortLinesCase> {};

// Loading keeps the file and a place for each row, 8 bytes, within a row per 4 bytes of file: a
// file of one-byte rows, refused as too many short lines, peaks within the file and twice it for
// the places; one of bare line ends, whose empty rows are only counted until a line shows the
// format, within the file alone.
TEST_P(LoadPeak, RefusedShortLinesCostAtMostTheFileAndTheirPlaces)
{
    QTemporaryDir dir;
    const QString large = dir.filePath(QStringLiteral("short.txt"));
    const QString small = dir.filePath(QStringLiteral("nul.txt"));
    const qint64 bytes = 16LL << 20;
    ASSERT_TRUE(writeRepeated(large, GetParam().line, bytes));
    e2e::writeFile(small, QByteArray("a\0\n", 3));
    EXPECT_EQ(updateRefusal(large), QLatin1String("Could not read short.txt: too many short lines"));
    const auto updatePeak = [](const QString& path) {
        return peakKiB({"update", QFile::encodeName(path), "--port", "usbserial-X=/nonexistent/ttyUSB9"}, 3);
    };
    const long atRest = updatePeak(small);
    const long loading = updatePeak(large);
    ASSERT_GT(atRest, 0);
    ASSERT_GT(loading, 0);
    const double files = static_cast<double>(loading - atRest) / static_cast<double>(bytes / 1024);
    EXPECT_LT(files, GetParam().mostTimesTheFile) << "peak " << loading << " KiB, at rest " << atRest << " KiB";
}

INSTANTIATE_TEST_SUITE_P(Files, LoadPeak,
                         ::testing::Values(ShortLinesCase{"one_byte_rows", "a\n", 3.25},
                                           ShortLinesCase{"one_byte_rows_crlf", "a\r\n", 3.25},
                                           ShortLinesCase{"bare_line_ends", "\n", 1.25}),
                         [](const auto& info) { return std::string(info.param.scenario); });

// --- Several files --------------------------------------------------------------------------

// Each file said in order, one line (or one JSON object) each, exit 3 for the one refused; names
// that begin with '-' after "--", names shown without their control characters; the list of ports
// never read (a TOVREL_PORTS that update refuses as bad usage changes nothing).
TEST(CheckFiles, EachInOrder_ExitThreeWhenOneIsRefused_NoListOfPorts)
{
    Firmware good(5, QStringLiteral("-first.HEX"));
    e2e::writeFile(good.dir.filePath(QStringLiteral("bad.HEX")), ":0100000000FF\r\n:01000100\r\n");
    const QByteArray escName = "esc\x1b[2J.HEX";
    // Same bytes as the good file, so the same 5 lines and digest are expected under the other
    // name.
    e2e::writeFile(good.dir.filePath(QString::fromUtf8(escName)), good.bytes);
    const QString sha = QString::fromLatin1(sha256Of(good.path));
    // The names are relative and found because each run starts in the files' folder. "--" leads
    // the list, so options such as --json have to go before it.
    const QStringList files{QStringLiteral("--"), QStringLiteral("-first.HEX"), QStringLiteral("bad.HEX"),
                            QString::fromUtf8(escName)};
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("TOVREL_PORTS"), QStringLiteral("not a list"));

    // The refused file stands in the middle: the one after it must still be checked, and its
    // success must not turn the exit code back to 0.
    CliRun human(QStringList{QStringLiteral("check")} + files, CliRun::Setup{{}, environment, good.dir.path(), {}});
    EXPECT_EQ(human.waitExit(), 3) << human.said();
    EXPECT_EQ(human.out().toStdString(),
              (QStringLiteral("-first.HEX: ok, 5 lines to send, sha256 ") + sha + QLatin1Char('\n') +
               QStringLiteral("bad.HEX: refused: Could not read bad.HEX: line 2: HEX record too short\n") +
               QStringLiteral("esc\\x1b[2J.HEX: ok, 5 lines to send, sha256 ") + sha + QLatin1Char('\n'))
                  .toStdString());
    EXPECT_TRUE(human.err().isEmpty()) << human.said();

    CliRun json(QStringList{QStringLiteral("check"), QStringLiteral("--json")} + files,
                CliRun::Setup{{}, environment, good.dir.path(), {}});
    EXPECT_EQ(json.waitExit(), 3) << json.said();
    // ASSERT, because the loop below indexes three lines and would read past the end if there were
    // fewer.
    ASSERT_EQ(json.lines().size(), 3u) << json.said();
    // Compared after JSON decoding, so the third name holds a visible backslash, x, 1 and b. An
    // escape made only by the JSON encoding would decode back to the control character and fail.
    const char* names[] = {"-first.HEX", "bad.HEX", "esc\\x1b[2J.HEX"};
    for (size_t i = 0; i < 3; ++i) {
        const QByteArray& line = json.lines()[i].second;
        // Looks at the raw text because the order of keys is lost in parsing: QJsonObject keeps
        // them sorted, so it couldn't show that `event` comes first.
        EXPECT_TRUE(line.startsWith("{\"event\":\"checked\",")) << line.toStdString();
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        const bool ok = i != 1;
        EXPECT_EQ(event.value(QStringLiteral("file")).toString(), QLatin1String(names[i])) << line.toStdString();
        EXPECT_EQ(event.value(QStringLiteral("ok")).toBool(), ok) << line.toStdString();
        // A missing key reads as -1, so a refused file reported with 0 lines would fail here.
        EXPECT_EQ(event.value(QStringLiteral("lines")).toInt(-1), ok ? 5 : -1) << line.toStdString();
        // A missing key reads as an empty string, so the refused file must carry no digest, and
        // below an accepted one no reason.
        EXPECT_EQ(event.value(QStringLiteral("sha256")).toString(), ok ? sha : QString()) << line.toStdString();
        EXPECT_EQ(event.value(QStringLiteral("reason")).toString(),
                  ok ? QString() : QStringLiteral("Could not read bad.HEX: line 2: HEX record too short"))
            << line.toStdString();
    }
}

// --- Usage errors ---------------------------------------------------------------------------

struct UsageCase {
    const char* name;
    QStringList arguments;
    // No value and an empty value are different cases: PortsVariableEmpty passes an empty string
    // and expects a complaint about it, while the others pass nothing.
    std::optional<QString> portsVariable;
    const char* err;   // all of standard error
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageError : public ::testing::TestWithParam<UsageCase> {};

// Standard error must match to the last character, so a second line fails as well, and standard
// output must stay empty even for a command that normally reports there.
TEST_P(UsageError, OneLineSayingWhatIsWrongAndWhereTheHelpIs)
{
    const UsageCase& c = GetParam();
    CliRun run(c.arguments, c.portsVariable);
    EXPECT_EQ(run.waitExit(), 2) << run.said();
    EXPECT_EQ(run.err().toStdString(), std::string(c.err));
    EXPECT_TRUE(run.out().isEmpty()) << run.said();
}

INSTANTIATE_TEST_SUITE_P(
    Errors, UsageError,
    ::testing::Values(
        UsageCase{"UpdateWithoutFile", {QStringLiteral("update")}, std::nullopt,
                  "tovrel-utility: 'update' needs the update file; see 'tovrel-utility update --help'.\n"},
        UsageCase{"CheckWithoutFile", {QStringLiteral("check")}, std::nullopt,
                  "tovrel-utility: 'check' needs at least one update file; see 'tovrel-utility check --help'.\n"},
        UsageCase{"CheckWithAPort",
                  {QStringLiteral("check"), QStringLiteral("f.HEX"), QStringLiteral("--port"),
                   QStringLiteral("ttyUSB0")},
                  std::nullopt,
                  "tovrel-utility: 'check' takes only files and --json; it never opens a port; see 'tovrel-utility "
                  "check --help'.\n"},
        // A report asked of a command that writes none would be missed only when it is looked for.
        UsageCase{"CheckWithAReport",
                  {QStringLiteral("check"), QStringLiteral("f.HEX"), QStringLiteral("--report"), QStringLiteral("r.json")},
                  std::nullopt,
                  "tovrel-utility: 'check' takes only files and --json; it never opens a port; see 'tovrel-utility "
                  "check --help'.\n"},
        UsageCase{"StationWithAPort",
                  {QStringLiteral("station"), QStringLiteral("f.HEX"), QStringLiteral("--port"), QStringLiteral("ttyUSB0")},
                  std::nullopt,
                  "tovrel-utility: 'station' takes no --port, --wait or --quiet: it updates each device as "
                  "it appears and says one line for each; see 'tovrel-utility station --help'.\n"},
        // What only a station does is no option of another command.
        UsageCase{"UpdateAgain", {QStringLiteral("update"), QStringLiteral("f.HEX"), QStringLiteral("--again")},
                  std::nullopt,
                  "tovrel-utility: --again and --label are for 'station'; see 'tovrel-utility update --help'.\n"},
        UsageCase{"LabelWithoutUsbPath",
                  {QStringLiteral("station"), QStringLiteral("f.HEX"), QStringLiteral("--label"), QStringLiteral("fixture4")},
                  std::nullopt,
                  "tovrel-utility: --label needs usb:PATH=NAME, as usb:1-1.4=fixture4; see 'tovrel-utility station "
                  "--help'.\n"},
        UsageCase{"LabelWithoutName",
                  {QStringLiteral("station"), QStringLiteral("f.HEX"), QStringLiteral("--label"), QStringLiteral("usb:1-1=")},
                  std::nullopt,
                  "tovrel-utility: --label needs usb:PATH=NAME, as usb:1-1.4=fixture4; see 'tovrel-utility station "
                  "--help'.\n"},
        UsageCase{"LabelOneSocketTwice",
                  {QStringLiteral("station"), QStringLiteral("f.HEX"), QStringLiteral("--label"), QStringLiteral("usb:1-1=a"),
                   QStringLiteral("--label"), QStringLiteral("usb:1-1=b")},
                  std::nullopt,
                  "tovrel-utility: --label names usb:1-1 twice; see 'tovrel-utility station --help'.\n"},
        UsageCase{"PortsUnknownOption", {QStringLiteral("ports"), QStringLiteral("--all")}, std::nullopt,
                  "tovrel-utility: Unknown option 'all'; see 'tovrel-utility ports --help'.\n"},
        // A control character in what was typed never reaches the terminal as it is.
        UsageCase{"UnknownOptionWithEscape", {QStringLiteral("update"), QStringLiteral("--\x1b[2J")}, std::nullopt,
                  "tovrel-utility: Unknown option '\\x1b[2J'; see 'tovrel-utility update --help'.\n"},
        UsageCase{"PortsVariableEmpty", {QStringLiteral("update"), QStringLiteral("f.HEX")}, QString(),
                  "tovrel-utility: TOVREL_PORTS is empty; it lists ports as NAME=PATH, separated by commas; see "
                  "'tovrel-utility update --help'.\n"},
        UsageCase{"WindowUnknownOption", {QStringLiteral("--frobnicate")}, std::nullopt,
                  "tovrel-utility: Unknown option 'frobnicate'; see 'tovrel-utility --help'.\n"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tovrel::cli_test
