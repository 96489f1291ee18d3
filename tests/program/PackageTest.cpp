// The Debian package that CPack makes from this build: its name, what it holds, what it depends on,
// and that the program inside it runs.
#include "Tool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

namespace {

using tovrel::test::describe;
using tovrel::test::runTool;
using tovrel::test::ToolRun;

const QString kId = QStringLiteral(TOVREL_APP_ID);
const QString kVersion = QStringLiteral(TOVREL_EXPECTED_VERSION);

class DebianPackage : public ::testing::Test {
protected:
    // One package for the suite: making it takes seconds.
    static void SetUpTestSuite()
    {
        s_out = std::make_unique<QTemporaryDir>();
        const QStringList arguments{QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                                    QStringLiteral(TOVREL_BUILD_DIR "/CPackConfig.cmake"), QStringLiteral("-B"),
                                    s_out->path()};
        const ToolRun run = runTool(QStringLiteral(TOVREL_CPACK), arguments);
        s_report = describe(QStringLiteral(TOVREL_CPACK), arguments, run);
        s_debs = QDir(s_out->path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
        if (run.finished && run.exitCode == 0 && s_debs.size() == 1)
            s_deb = QDir(s_out->path()).filePath(s_debs.constFirst());
    }

    static void TearDownTestSuite() { s_out.reset(); }

    void SetUp() override { ASSERT_FALSE(s_deb.isEmpty()) << "no single package made: " << s_debs.join(' ').toStdString() << "\n" << s_report; }

    static QString field(const QString& name)
    {
        const ToolRun run = runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), s_deb, name});
        return run.exitCode == 0 ? QString::fromUtf8(run.out).trimmed() : QString();
    }

    static inline std::unique_ptr<QTemporaryDir> s_out;
    static inline std::string s_report;
    static inline QStringList s_debs;
    static inline QString s_deb;
};

TEST_F(DebianPackage, IsNamedByPackageVersionAndArchitecture)
{
    const ToolRun arch = runTool(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    const QString architecture = QString::fromUtf8(arch.out).trimmed();
    ASSERT_FALSE(architecture.isEmpty());

    EXPECT_EQ(s_debs.constFirst(), QStringLiteral("tovrel-utility_%1_%2.deb").arg(kVersion, architecture));
    EXPECT_EQ(field(QStringLiteral("Package")), QStringLiteral("tovrel-utility"));
    EXPECT_EQ(field(QStringLiteral("Version")), kVersion);
    EXPECT_EQ(field(QStringLiteral("Architecture")), architecture);
}

TEST_F(DebianPackage, HoldsExactlyTheProgramItsDesktopFilesManualAndCopyright)
{
    const ToolRun listing = runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), s_deb});
    ASSERT_EQ(listing.exitCode, 0) << describe(QStringLiteral("dpkg-deb"), {}, listing);

    // Every entry that is not a folder: the mode comes first, the path last.
    QStringList files;
    for (const QString& line : QString::fromUtf8(listing.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1Char('d')))
            files << line.split(QLatin1Char(' '), Qt::SkipEmptyParts).constLast();
    }
    files.sort();

    const QStringList expected{
        QStringLiteral("./usr/bin/tovrel-utility"),
        QStringLiteral("./usr/share/applications/%1.desktop").arg(kId),
        QStringLiteral("./usr/share/doc/tovrel-utility/copyright"),
        QStringLiteral("./usr/share/icons/hicolor/256x256/apps/%1.png").arg(kId),
        QStringLiteral("./usr/share/icons/hicolor/scalable/apps/%1.svg").arg(kId),
        QStringLiteral("./usr/share/man/man1/tovrel-utility.1.gz"),
        QStringLiteral("./usr/share/metainfo/%1.metainfo.xml").arg(kId),
    };
    EXPECT_EQ(files, expected) << QString::fromUtf8(listing.out).toStdString();
}

TEST_F(DebianPackage, DependsOnTheQtLibrariesTheProgramLinks)
{
    const QString depends = field(QStringLiteral("Depends"));
    // Worked out from the program's libraries, each with the least version its symbols need
    // (Debian 13 adds t64 to some library package names).
    for (const char* package : {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6serialport6", "libc6"}) {
        const QRegularExpression pattern(QStringLiteral("(^|, )%1(t64)? \\(>= [0-9][^)]*\\)(,|$)")
                                             .arg(QLatin1String(package)));
        EXPECT_TRUE(pattern.match(depends).hasMatch()) << package << " in Depends: " << depends.toStdString();
    }
    EXPECT_FALSE(depends.contains(QLatin1String("-dev"))) << depends.toStdString();
}

TEST_F(DebianPackage, NamesItsMaintainerAndDescribesTheProgramInOneParagraph)
{
    const QString maintainer = field(QStringLiteral("Maintainer"));
    EXPECT_EQ(maintainer, QStringLiteral(TOVREL_EXPECTED_MAINTAINER));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")).match(maintainer).hasMatch())
        << maintainer.toStdString();

    const QStringList description = field(QStringLiteral("Description")).split(QLatin1Char('\n'));
    ASSERT_GE(description.size(), 2) << "a synopsis and a paragraph";
    EXPECT_FALSE(description.constFirst().trimmed().isEmpty());
    EXPECT_LE(description.constFirst().size(), 80);
    const QStringList paragraph = description.mid(1);
    for (const QString& line : paragraph) {
        EXPECT_TRUE(line.startsWith(QLatin1Char(' '))) << line.toStdString();
        EXPECT_NE(line.trimmed(), QStringLiteral(".")) << "a second paragraph";
    }
    EXPECT_TRUE(paragraph.join(QLatin1Char(' ')).contains(QLatin1String("Tovrel device")));
}

TEST_F(DebianPackage, ProgramInsideAnswersItsVersionWithoutADisplay)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const ToolRun extract = runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("--extract"), s_deb, root.path()});
    ASSERT_EQ(extract.exitCode, 0) << describe(QStringLiteral("dpkg-deb --extract"), {}, extract);
    const QString program = root.filePath(QStringLiteral("usr/bin/tovrel-utility"));

    const ToolRun run = runTool(program, {QStringLiteral("--version")}, tovrel::test::withoutDisplay());
    EXPECT_EQ(run.exitCode, 0) << describe(program, {QStringLiteral("--version")}, run);
    EXPECT_EQ(QString::fromLocal8Bit(run.out), QStringLiteral("Tovrel Utility %1\n").arg(kVersion));

    // Debian ships programs stripped, finding their libraries in the system's folders.
    const QString type = QString::fromUtf8(runTool(QStringLiteral("file"), {QStringLiteral("-b"), program}).out);
    EXPECT_TRUE(type.startsWith(QLatin1String("ELF")) && type.contains(QLatin1String(", stripped")))
        << type.toStdString();
    const ToolRun dynamic = runTool(QStringLiteral("readelf"), {QStringLiteral("--dynamic"), program});
    ASSERT_EQ(dynamic.exitCode, 0);
    EXPECT_FALSE(dynamic.out.contains("RPATH") || dynamic.out.contains("RUNPATH")) << dynamic.out.toStdString();
}

} // namespace
