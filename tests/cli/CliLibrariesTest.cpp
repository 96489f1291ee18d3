// The command line and its workers load no GUI library: a run, and each of the workers a factory
// bench starts, stays as small and as quick to start as Qt Core and SerialPort allow.
#include "CliRun.h"
#include "CliSupport.h"
#include "Devsim.h"
#include "E2eSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// Those of `paths` that are GUI libraries.
QStringList guiLibrariesAmong(const QStringList& paths)
{
    QStringList found;
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        for (const char* library : kGuiLibraries) {
            if (name.startsWith(QLatin1String(library)) && !found.contains(path))
                found << path;
        }
    }
    return found;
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

::testing::AssertionResult mapsNoGuiLibrary(qint64 pid, const char* what)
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

    EXPECT_TRUE(mapsNoGuiLibrary(run.pid(), "the update"));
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
        EXPECT_TRUE(mapsNoGuiLibrary(worker, "a worker"));
    EXPECT_TRUE(mapsNoGuiLibrary(run.pid(), "the run"));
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

TEST_P(GuiLibrariesOfAShortAnswer, NoneLoaded)
{
    const ShortAnswer& c = GetParam();
    Firmware firmware;
    QStringList arguments = c.arguments;
    arguments.replaceInStrings(QStringLiteral("FILE"), firmware.path);
    QTemporaryDir trace;
    ASSERT_TRUE(trace.isValid());
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("libs"));
    environment.insert(QStringLiteral("LD_DEBUG_OUTPUT"), trace.filePath(QStringLiteral("ld")));
    CliRun run(arguments, std::nullopt, environment);
    ASSERT_EQ(run.waitExit(), c.exitCode) << run.said();

    QStringList loaded;
    for (const QString& name : QDir(trace.path()).entryList(QDir::Files)) {
        QFile file(trace.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        for (const QByteArray& line : file.readAll().split('\n')) {
            const qsizetype at = line.indexOf("calling init: ");
            if (at >= 0)
                loaded << QString::fromLocal8Bit(line.mid(at + 14).trimmed());
        }
    }
    ASSERT_TRUE(holdsQtCore(loaded)) << "the loader's account names no Qt Core: " << run.said();
    EXPECT_EQ(guiLibrariesAmong(loaded), QStringList()) << run.said();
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

} // namespace
} // namespace tovrel::cli_test
