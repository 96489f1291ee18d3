// The command line and its workers load no GUI library: a run, and each of the workers a factory
// bench starts, stays as small and as quick to start as Qt Core and SerialPort allow. Nor do they
// load libcrypto for the digest of a small file, whose relocations alone cost each process more
// private memory than the rest of the program; a large file's digest is worth it.
#include "CliRun.h"
#include "CliSupport.h"
#include "Devsim.h"
#include "E2eSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>

namespace tovrel::cli_test {
namespace {

using e2e::Devsim;

// File names that begin so belong to the window's side of Qt or to what it draws with.
const char* const kGuiLibraries[] = {
    "libQt6Gui",    "libQt6Widgets", "libQt6DBus",      "libQt6OpenGL", "libQt6XcbQpa", "libQt6WaylandClient",
    "libdbus-1",    "libGL",         "libEGL",          "libOpenGL",    "libX11",       "libxcb",
    "libxkbcommon", "libwayland",    "libfontconfig",   "libfreetype",  "libharfbuzz",  "libpng",
};

// Those of `paths` that are GUI libraries, or libcrypto when `orLibcrypto`.
QStringList guiLibrariesAmong(const QStringList& paths, bool orLibcrypto = true)
{
    QStringList found;
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        for (const char* library : kGuiLibraries) {
            if (name.startsWith(QLatin1String(library)) && !found.contains(path))
                found << path;
        }
        if (orLibcrypto && name.startsWith(QLatin1String("libcrypto")) && !found.contains(path))
            found << path;
    }
    return found;
}

bool holdsLibcrypto(const QStringList& paths)
{
    for (const QString& path : paths) {
        if (QFileInfo(path).fileName().startsWith(QLatin1String("libcrypto")))
            return true;
    }
    return false;
}

bool holdsQtCore(const QStringList& paths)
{
    for (const QString& path : paths) {
        if (QFileInfo(path).fileName().startsWith(QLatin1String("libQt6Core")))
            return true;
    }
    return false;
}

// The files a live process maps, from /proc/PID/maps.
QStringList mappedFiles(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QStringList files;
    if (!maps.open(QIODevice::ReadOnly))
        return files;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash >= 0 && !files.contains(QString::fromLocal8Bit(line.mid(slash))))
            files << QString::fromLocal8Bit(line.mid(slash));
    }
    return files;
}

::testing::AssertionResult mapsNoGuiLibraryNorLibcrypto(qint64 pid, const char* what)
{
    const QStringList files = mappedFiles(pid);
    // Read while it ran: a process gone or unreadable would pass for a small one.
    if (!holdsQtCore(files))
        return ::testing::AssertionFailure() << what << " " << pid << ": no Qt Core among its maps";
    const QStringList gui = guiLibrariesAmong(files);
    if (!gui.isEmpty())
        return ::testing::AssertionFailure() << what << " maps " << gui.join(QStringLiteral(", ")).toStdString();
    return ::testing::AssertionSuccess();
}

const QString kSlowAnswer = QStringLiteral("delay:20");
constexpr int kLongLines = 200;

TEST(GuiLibraries, NoneMappedByAnUpdateUnderWay)
{
    Firmware firmware(kLongLines);
    Devsim device(expecting(firmware, {QStringLiteral("--default"), kSlowAnswer}));
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"),
                portFor(QStringLiteral("ttyUSB0"), device)});
    const qsizetype fiveLines = e2e::withCr(e2e::firstOf(firmware.lines, 5)).size();
    ASSERT_GE(device.waitForAccepted(fiveLines, 30000).size(), fiveLines) << run.said();

    EXPECT_TRUE(mapsNoGuiLibraryNorLibcrypto(run.pid(), "the update"));
    run.signal(SIGTERM);
    EXPECT_EQ(run.waitExit(), 143) << run.said();
}

TEST(GuiLibraries, NoneMappedByTheRunOfTwoPortsNorByEitherWorker)
{
    Firmware firmware(kLongLines);
    Devsim first(expecting(firmware, {QStringLiteral("--default"), kSlowAnswer}));
    Devsim second(expecting(firmware, {QStringLiteral("--default"), kSlowAnswer}));
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"),
                portFor(QStringLiteral("ttyUSB0"), first), QStringLiteral("--port"),
                portFor(QStringLiteral("ttyUSB1"), second)});
    const qsizetype fiveLines = e2e::withCr(e2e::firstOf(firmware.lines, 5)).size();
    ASSERT_GE(first.waitForAccepted(fiveLines, 30000).size(), fiveLines) << run.said();
    ASSERT_GE(second.waitForAccepted(fiveLines, 30000).size(), fiveLines) << run.said();

    const std::vector<qint64> workers = childrenOf(run.pid());
    ASSERT_EQ(workers.size(), 2u) << run.said();
    for (const qint64 worker : workers)
        EXPECT_TRUE(mapsNoGuiLibraryNorLibcrypto(worker, "a worker"));
    EXPECT_TRUE(mapsNoGuiLibraryNorLibcrypto(run.pid(), "the run"));
    run.signal(SIGTERM);
    EXPECT_EQ(run.waitExit(), 143) << run.said();
}

// Answers that end at once are read from the dynamic loader's own account of what it loaded
// (LD_DEBUG=libs), libraries opened later by a plugin included.
struct ShortAnswer {
    const char* name;
    QStringList arguments;   // "FILE" stands for a good update file
    int exitCode;
};

void PrintTo(const ShortAnswer& c, std::ostream* os) { *os << c.name; }

class GuiLibrariesOfAShortAnswer : public ::testing::TestWithParam<ShortAnswer> {};

// The libraries the dynamic loader initialised for `tovrel-utility ARGUMENTS` run to its end with
// `exitCode`, from its own account (LD_DEBUG=libs), those a plugin or the program opened later
// included.
QStringList librariesLoadedBy(const QStringList& arguments, int exitCode)
{
    QStringList loaded;
    QTemporaryDir trace;
    EXPECT_TRUE(trace.isValid());
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("libs"));
    environment.insert(QStringLiteral("LD_DEBUG_OUTPUT"), trace.filePath(QStringLiteral("ld")));
    CliRun run(arguments, std::nullopt, environment);
    EXPECT_EQ(run.waitExit(), exitCode) << run.said();

    for (const QString& name : QDir(trace.path()).entryList(QDir::Files)) {
        QFile file(trace.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        for (const QByteArray& line : file.readAll().split('\n')) {
            const qsizetype at = line.indexOf("calling init: ");
            if (at >= 0)
                loaded << QString::fromLocal8Bit(line.mid(at + 14).trimmed());
        }
    }
    EXPECT_TRUE(holdsQtCore(loaded)) << "the loader's account names no Qt Core: " << run.said();
    return loaded;
}

TEST_P(GuiLibrariesOfAShortAnswer, NoneLoaded)
{
    const ShortAnswer& c = GetParam();
    Firmware firmware;
    QStringList arguments = c.arguments;
    arguments.replaceInStrings(QStringLiteral("FILE"), firmware.path);
    EXPECT_EQ(guiLibrariesAmong(librariesLoadedBy(arguments, c.exitCode)), QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, GuiLibrariesOfAShortAnswer,
    ::testing::Values(ShortAnswer{"Help", {QStringLiteral("--help")}, 0},
                      ShortAnswer{"Version", {QStringLiteral("--version")}, 0},
                      ShortAnswer{"UsageError", {QStringLiteral("--frobnicate")}, 2},
                      ShortAnswer{"Check", {QStringLiteral("check"), QStringLiteral("FILE")}, 0},
                      ShortAnswer{"PortsOfAnUnknownPort",
                                  {QStringLiteral("ports"), QStringLiteral("--port"), QStringLiteral("ttyNONE9")},
                                  4}),
    [](const ::testing::TestParamInfo<ShortAnswer>& info) { return std::string(info.param.name); });

// The digest of a file of some MiB is worth libcrypto's load: check of a HEX file srec_cat made
// loads it, and says the digest coreutils' sha256sum says.
TEST(Libcrypto, LoadedForTheDigestOfALargeFile)
{
    if (QStandardPaths::findExecutable(QStringLiteral("srec_cat")).isEmpty())
        GTEST_SKIP() << "srec_cat is missing: scripts/setup installs it";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString binary = dir.filePath(QStringLiteral("firmware.bin"));
    const QString hex = dir.filePath(QStringLiteral("firmware.HEX"));
    QByteArray bytes(2 << 20, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);
    e2e::writeFile(binary, bytes);
    QProcess srecCat;
    srecCat.start(QStringLiteral("srec_cat"), {binary, QStringLiteral("-binary"), QStringLiteral("-o"), hex,
                                               QStringLiteral("-intel"), QStringLiteral("-crlf")});
    ASSERT_TRUE(srecCat.waitForFinished(60000) && srecCat.exitCode() == 0)
        << srecCat.readAllStandardError().toStdString();
    QProcess sha256sum;
    sha256sum.start(QStringLiteral("sha256sum"), {hex});
    ASSERT_TRUE(sha256sum.waitForFinished(60000) && sha256sum.exitCode() == 0);
    const QByteArray sum = sha256sum.readAllStandardOutput().left(64);
    ASSERT_EQ(sum.size(), 64);

    const QStringList loaded = librariesLoadedBy({QStringLiteral("check"), hex}, 0);
    EXPECT_TRUE(holdsLibcrypto(loaded)) << loaded.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(guiLibrariesAmong(loaded, false), QStringList());

    CliRun run({QStringLiteral("check"), hex});
    EXPECT_EQ(run.waitExit(), 0) << run.said();
    EXPECT_NE(run.said().find(sum.toStdString()), std::string::npos)
        << run.said() << " does not say " << sum.toStdString();
}

} // namespace
} // namespace tovrel::cli_test
