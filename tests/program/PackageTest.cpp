// The Debian package that `./scripts/package` made in an empty build folder (PackageScriptTest, run
// first as these tests' fixture): its name, what it holds, what it depends on, and that the program
// inside it runs.
#include "Tool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

namespace {

using tovrel::test::describe;
using tovrel::test::runTool;
using tovrel::test::ToolRun;

// The desktop file, both icons and the metainfo file carry this id, so a changed id moves all four
// expected paths.
const QString kId = QStringLiteral(TOVREL_APP_ID);
// Checked against the package's file name, its Version field, the program's --version answer and
// the changelog's latest entry, so those four must move together.
const QString kVersion = QStringLiteral(TOVREL_EXPECTED_VERSION);

// The tests share one package, looked up once and only read; a test that needs the contents
// unpacks them into a folder of its own, so no test sees another's files.
class DebianPackage : public ::testing::Test {
protected:
    // GoogleTest calls this once, before the suite's first test. With no package or several, s_deb
    // stays empty, and SetUp turns that into a failure.
    static void SetUpTestSuite()
    {
        const QDir folder(QStringLiteral(TOVREL_FRESH_PACKAGE_DIR));
        s_debs = folder.entryList({QStringLiteral("*.deb")}, QDir::Files);
        if (s_debs.size() == 1)
            s_deb = folder.filePath(s_debs.constFirst());
    }

    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test's body, so the tests can use s_deb
        // and s_debs.constFirst() without checking them.
        ASSERT_FALSE(s_deb.isEmpty()) << "no single package in " TOVREL_FRESH_PACKAGE_DIR " (made by "
                                      << "PackageScript.*): " << s_debs.join(' ').toStdString();
    }

    // For a single name dpkg-deb prints the value alone. A failed call gives an empty string,
    // which the tests' comparisons then report. Trimming touches only the ends, so the later lines
    // of Description keep their leading space.
    static QString field(const QString& name)
    {
        const ToolRun run = runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), s_deb, name});
        return run.exitCode == 0 ? QString::fromUtf8(run.out).trimmed() : QString();
    }

    // Every entry of the package that is not a folder, sorted: the mode comes first, the path last.
    static QStringList files()
    {
        const ToolRun listing = runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), s_deb});
        QStringList paths;
        for (const QString& line : QString::fromUtf8(listing.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // Taking the last word as the path holds as long as no packaged path contains a space
            // and none is a symbolic link, which is listed as "path -> target".
            if (!line.startsWith(QLatin1Char('d')))
                paths << line.split(QLatin1Char(' '), Qt::SkipEmptyParts).constLast();
        }
        paths.sort();
        return paths;
    }

    // The package unpacked into a fresh folder.
    static std::unique_ptr<QTemporaryDir> extracted()
    {
        // The folder is deleted together with the returned object, so a caller must keep that
        // object alive while it uses any path inside.
        auto root = std::make_unique<QTemporaryDir>();
        if (!root->isValid())
            return nullptr;
        const ToolRun run = runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("--extract"), s_deb, root->path()});
        // Without std::move the conditional would have to copy a unique_ptr, which does not
        // compile. On failure the folder is removed as root goes out of scope.
        return run.exitCode == 0 ? std::move(root) : nullptr;
    }

    static inline QStringList s_debs;
    static inline QString s_deb;
};

TEST_F(DebianPackage, IsNamedByPackageVersionAndArchitecture)
{
    const ToolRun arch = runTool(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    const QString architecture = QString::fromUtf8(arch.out).trimmed();
    ASSERT_FALSE(architecture.isEmpty());

    // Version 1.2.3 on amd64 would give tovrel-utility_1.2.3_amd64.deb.
    EXPECT_EQ(s_debs.constFirst(), QStringLiteral("tovrel-utility_%1_%2.deb").arg(kVersion, architecture));
    EXPECT_EQ(field(QStringLiteral("Package")), QStringLiteral("tovrel-utility"));
    EXPECT_EQ(field(QStringLiteral("Version")), kVersion);
    EXPECT_EQ(field(QStringLiteral("Architecture")), architecture);
}

TEST_F(DebianPackage, HoldsExactlyTheProgramItsDesktopFilesManualAndDocuments)
{
    QStringList expected{
        QStringLiteral("./usr/bin/tovrel-utility"),
        QStringLiteral("./usr/libexec/tovrel-utility/tovrel-utility-window"),
        QStringLiteral("./usr/share/applications/%1.desktop").arg(kId),
        QStringLiteral("./usr/share/bash-completion/completions/tovrel-utility"),
        QStringLiteral("./usr/share/doc/tovrel-utility/README.md"),
        QStringLiteral("./usr/share/doc/tovrel-utility/changelog.gz"),
        QStringLiteral("./usr/share/doc/tovrel-utility/copyright"),
        QStringLiteral("./usr/share/icons/hicolor/256x256/apps/%1.png").arg(kId),
        QStringLiteral("./usr/share/icons/hicolor/scalable/apps/%1.svg").arg(kId),
        QStringLiteral("./usr/share/man/man1/tovrel-utility.1.gz"),
        QStringLiteral("./usr/share/metainfo/%1.metainfo.xml").arg(kId),
    };
    // The user guide: whatever documents the source's docs/ holds.
    for (const QString& page : QDir(QStringLiteral(TOVREL_SOURCE_DIR "/docs")).entryList({QStringLiteral("*.md")}))
        expected << QStringLiteral("./usr/share/doc/tovrel-utility/docs/") + page;
    expected.sort();
    // Equality works both ways: a missing file fails, and so does one not listed above. A new page
    // directly in docs/ is expected without a change here; another new file needs its own line.
    // Both lists are sorted, so the archive's order does not matter.
    EXPECT_EQ(files(), expected);
}

// The user guide and the completion as the source holds them.
TEST_F(DebianPackage, InstallsTheUserGuideAndTheBashCompletionAsTheSourceHoldsThem)
{
    const auto root = extracted();
    ASSERT_TRUE(root);
    // An ASSERT inside the lambda returns from the lambda only: a file that cannot be opened ends
    // its own comparison, and the next one still runs.
    const auto same = [&](const QString& source, const QString& installed) {
        QFile a(QStringLiteral(TOVREL_SOURCE_DIR "/") + source);
        QFile b(root->filePath(installed));
        ASSERT_TRUE(a.open(QIODevice::ReadOnly)) << source.toStdString();
        ASSERT_TRUE(b.open(QIODevice::ReadOnly)) << installed.toStdString();
        EXPECT_EQ(a.readAll(), b.readAll()) << installed.toStdString();
    };
    same(QStringLiteral("README.md"), QStringLiteral("usr/share/doc/tovrel-utility/README.md"));
    same(QStringLiteral("dist/tovrel-utility.bash"), QStringLiteral("usr/share/bash-completion/completions/tovrel-utility"));
}

TEST_F(DebianPackage, DependsOnTheQtLibrariesTheProgramLinks)
{
    const QString depends = field(QStringLiteral("Depends"));
    // Worked out from the program's libraries, each with the least version its symbols need
    // (Debian 13 adds t64 to some library package names).
    for (const char* package : {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6serialport6", "libc6"}) {
        // The name must follow the start or a comma and be followed by a least version, so
        // "libc6-dev (>= 2.38)" does not pass for libc6, while "libqt6core6t64 (>= 6.8.0)" does
        // for libqt6core6.
        const QRegularExpression pattern(QStringLiteral("(^|, )%1(t64)? \\(>= [0-9][^)]*\\)(,|$)")
                                             .arg(QLatin1String(package)));
        EXPECT_TRUE(pattern.match(depends).hasMatch()) << package << " in Depends: " << depends.toStdString();
    }
    EXPECT_FALSE(depends.contains(QLatin1String("-dev"))) << depends.toStdString();
    // libcrypto, which the program opens at run time for a large file's digest without linking it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("(^|, )libssl3(t64)?( \\([^)]*\\))?(,|$)")).match(depends).hasMatch())
        << depends.toStdString();
    // Qt's own translations, which the program loads for the desktop's language.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("(^|, )qt6-translations-l10n(,|$)")).match(depends).hasMatch())
        << depends.toStdString();
}

TEST_F(DebianPackage, NamesItsMaintainerAndDescribesTheProgramInOneParagraph)
{
    const QString maintainer = field(QStringLiteral("Maintainer"));
    EXPECT_EQ(maintainer, QStringLiteral(TOVREL_EXPECTED_MAINTAINER));
    // Equality alone would accept a malformed expected value, so the shape is checked too: a name,
    // a space, then an address in angle brackets with a single @.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")).match(maintainer).hasMatch())
        << maintainer.toStdString();

    const QStringList description = field(QStringLiteral("Description")).split(QLatin1Char('\n'));
    ASSERT_GE(description.size(), 2) << "a synopsis and a paragraph";
    EXPECT_FALSE(description.constFirst().trimmed().isEmpty());
    EXPECT_LE(description.constFirst().size(), 80);
    const QStringList paragraph = description.mid(1);
    for (const QString& line : paragraph) {
        EXPECT_TRUE(line.startsWith(QLatin1Char(' '))) << line.toStdString();
        // In a control file a line holding only a dot stands for the blank line between
        // paragraphs.
        EXPECT_NE(line.trimmed(), QStringLiteral(".")) << "a second paragraph";
    }
    EXPECT_TRUE(paragraph.join(QLatin1Char(' ')).contains(QLatin1String("Tovrel device")));
}

TEST_F(DebianPackage, ProgramInsideAnswersItsVersionWithoutADisplay)
{
    const auto root = extracted();
    ASSERT_TRUE(root);
    const QString program = root->filePath(QStringLiteral("usr/bin/tovrel-utility"));

    const ToolRun run = runTool(program, {QStringLiteral("--version")}, tovrel::test::withoutDisplay());
    EXPECT_EQ(run.exitCode, 0) << describe(program, {QStringLiteral("--version")}, run);
    EXPECT_EQ(QString::fromLocal8Bit(run.out), QStringLiteral("Tovrel Utility %1\n").arg(kVersion));

    // Debian ships programs stripped, finding their libraries in the system's folders: the window
    // program too.
    for (const QString& shipped :
         {program, root->filePath(QStringLiteral("usr/libexec/tovrel-utility/tovrel-utility-window"))}) {
        const QString type = QString::fromUtf8(runTool(QStringLiteral("file"), {QStringLiteral("-b"), shipped}).out);
        // The comma matters: an unstripped program is reported with ", not stripped", which
        // contains "stripped" but not ", stripped".
        EXPECT_TRUE(type.startsWith(QLatin1String("ELF")) && type.contains(QLatin1String(", stripped")))
            << shipped.toStdString() << ": " << type.toStdString();
        const ToolRun dynamic = runTool(QStringLiteral("readelf"), {QStringLiteral("--dynamic"), shipped});
        // Fatal, because a failed readelf may print nothing, and empty output would pass the check
        // for absent entries.
        ASSERT_EQ(dynamic.exitCode, 0) << shipped.toStdString();
        // Both names are needed, since RUNPATH does not contain RPATH as a substring.
        EXPECT_FALSE(dynamic.out.contains("RPATH") || dynamic.out.contains("RUNPATH")) << dynamic.out.toStdString();
    }
    // The program on PATH needs no GUI library; the window program does.
    const ToolRun needed = runTool(QStringLiteral("readelf"), {QStringLiteral("--dynamic"), program});
    // The dynamic section names only the libraries linked directly, not those they pull in
    // themselves.
    EXPECT_FALSE(needed.out.contains("libQt6Gui") || needed.out.contains("libQt6Widgets")) << needed.out.toStdString();
}

TEST_F(DebianPackage, ChangelogsLatestEntryIsThisVersion)
{
    const auto root = extracted();
    ASSERT_TRUE(root);
    const QString compressed = root->filePath(QStringLiteral("usr/share/doc/tovrel-utility/changelog.gz"));
    const ToolRun unzip = runTool(QStringLiteral("gzip"), {QStringLiteral("-dc"), compressed});
    ASSERT_EQ(unzip.exitCode, 0) << describe(QStringLiteral("gzip -dc"), {compressed}, unzip);
    // Written into the unpacked folder, so it is deleted along with it.
    const QString changelog = root->filePath(QStringLiteral("changelog"));
    QFile file(changelog);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(unzip.out) == unzip.out.size());
    // Closing flushes QFile's buffer; otherwise dpkg-parsechangelog could read a file that is
    // empty or cut short.
    file.close();

    const QStringList arguments{QStringLiteral("-l"), changelog, QStringLiteral("-S"), QStringLiteral("Version")};
    const ToolRun version = runTool(QStringLiteral("dpkg-parsechangelog"), arguments);
    ASSERT_EQ(version.exitCode, 0) << describe(QStringLiteral("dpkg-parsechangelog"), arguments, version);
    EXPECT_EQ(QString::fromUtf8(version.out).trimmed(), kVersion);
}

// Debian's package checker, every tag shown (errors, warnings, information, pedantic notes).
TEST_F(DebianPackage, DebianCheckerFindsNothing)
{
    const QStringList arguments{QStringLiteral("--pedantic"), QStringLiteral("--display-info"), s_deb};
    const ToolRun run = runTool(QStringLiteral("lintian"), arguments);
    ASSERT_TRUE(run.finished) << describe(QStringLiteral("lintian"), arguments, run);
    // Until the package brings a manual page, its absence is the one thing allowed.
    const QStringList packaged = files();
    // The prefix matches the page whether compressed or not. Once the package holds it, a
    // no-manual-page warning counts like any other tag.
    const bool hasManualPage = std::any_of(packaged.cbegin(), packaged.cend(), [](const QString& path) {
        return path.startsWith(QLatin1String("./usr/share/man/man1/tovrel-utility.1"));
    });
    // For "W: tovrel-utility: no-manual-page [usr/bin/tovrel-utility]" the capture is
    // "no-manual-page". Lines of another form are skipped.
    const QRegularExpression tagLine(QStringLiteral("^[A-Z]: tovrel-utility[^:]*: (\\S+)"));
    QStringList tags;
    for (const QString& line : QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = tagLine.match(line);
        if (!match.hasMatch())
            continue;
        const bool noManualPage = line.startsWith(QLatin1String("W: ")) &&
                                  match.captured(1) == QLatin1String("no-manual-page");
        if (noManualPage && !hasManualPage)
            continue;
        tags << line;
    }
    EXPECT_TRUE(tags.isEmpty()) << tags.join(QLatin1Char('\n')).toStdString() << "\n"
                                << describe(QStringLiteral("lintian"), arguments, run);
    // Checked besides the tags, so a run that failed without printing a tag line does not pass.
    EXPECT_EQ(run.exitCode, 0) << describe(QStringLiteral("lintian"), arguments, run);
}

} // namespace
