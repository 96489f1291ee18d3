// `./scripts/package` as the README runs it on a fresh clone: a build folder that holds nothing
// yet, so the script must build everything the package holds by itself. The package tests read
// the package it makes.
#include "Tool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

namespace {

using tovrel::test::describe;
using tovrel::test::runTool;
using tovrel::test::ToolRun;

// A release build of the program from nothing, on a busy machine.
constexpr int kPackageTimeoutMs = 20 * 60 * 1000;

TEST(PackageScript, MakesThePackageInAnEmptyBuildFolderBuildingOnlyWhatItHolds)
{
    QDir folder(QStringLiteral(TOVREL_FRESH_PACKAGE_DIR));
    ASSERT_TRUE(folder.removeRecursively()) << folder.path().toStdString();
    ASSERT_TRUE(folder.mkpath(QStringLiteral("."))) << folder.path().toStdString();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BUILD_DIR"), folder.path());
    const QString script = QStringLiteral(TOVREL_SOURCE_DIR "/scripts/package");
    const ToolRun run = runTool(script, {}, environment, kPackageTimeoutMs);
    const std::string said = describe(QStringLiteral("BUILD_DIR=") + folder.path() + QLatin1Char(' ') + script, {}, run);
    ASSERT_TRUE(run.finished) << said;
    ASSERT_EQ(run.exitCode, 0) << said;

    // Its last line names the package, the one package in the folder.
    const QStringList debs = folder.entryList({QStringLiteral("*.deb")}, QDir::Files);
    ASSERT_EQ(debs.size(), 1) << debs.join(QLatin1Char(' ')).toStdString() << "\n" << said;
    const QStringList lines = QString::fromLocal8Bit(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty()) << said;
    EXPECT_EQ(lines.constLast(), folder.filePath(debs.constFirst()));

    // Building every target would hide a file the package needs but nothing builds for it, and
    // take several times as long.
    for (const char* other : {"tests/tovrel-unit-tests", "tools/rig/tovrel-rig", "tools/devsim/tovrel-devsim"})
        EXPECT_FALSE(QFile::exists(folder.filePath(QString::fromLatin1(other)))) << other << " was built too";
}

} // namespace
