// The desktop entry, icons and AppStream metainfo as `cmake --install` lays them out: the validators
// accept them, and they name the application, its icon and its program the same way.
#include "Tool.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QMap>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <memory>

namespace {

using tovrel::test::describe;
using tovrel::test::runTool;
using tovrel::test::ToolRun;

// The one id that the paths of the entry, the metainfo and both icons are built from, and that
// their contents are compared with, so a file installed under another id is not found.
const QString kId = QStringLiteral(TOVREL_APP_ID);

// A file that can't be opened gives the same empty array as an empty file, so callers notice it
// through missing keys or text and not through an error of its own.
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The keys of the [Desktop Entry] group.
QMap<QString, QString> desktopEntry(const QString& path)
{
    // When a key comes twice the last value stays, because insert() overwrites; metainfo() below
    // does the opposite.
    QMap<QString, QString> keys;
    bool inEntry = false;
    for (const QString& line : QString::fromUtf8(contentsOf(path)).split(QLatin1Char('\n'))) {
        // Each group header switches the flag on or off, so keys of a later group can't overwrite
        // those of [Desktop Entry]. A key line is cut at its first '=' only: "Exec=tool --a=b"
        // gives the key "Exec" and the value "tool --a=b".
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.contains(QLatin1Char('=')))
            keys.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    }
    return keys;
}

// The metainfo by element path: "component/id" is its text, "component/releases/release@version"
// an attribute; where an element comes more than once, the first counts.
QMap<QString, QString> metainfo(const QString& path)
{
    QMap<QString, QString> values;
    QXmlStreamReader xml(contentsOf(path));
    // The names of the elements open at this point, outermost first; joined with '/' they form the
    // key. Each start element pushes one name and each end element pops one, and an element like
    // <a/> reports both, so the stack stays balanced.
    QStringList at;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            at << xml.name().toString();
            const QString here = at.join(QLatin1Char('/'));
            for (const QXmlStreamAttribute& attribute : xml.attributes()) {
                const QString key = here + QLatin1Char('@') + attribute.name().toString();
                // insert() would replace an earlier value, hence the check. The first counts for
                // each key on its own: if the first release has no date but the second has, the
                // second's date is kept beside the first's version.
                if (!values.contains(key))
                    values.insert(key, attribute.value().toString());
            }
            // Entered even before there is text, so contains() can tell an element that is present
            // but empty from one that is absent.
            if (!values.contains(here))
                values.insert(here, QString());
        } else if (xml.isCharacters() && !xml.isWhitespace()) {
            // Only the first piece of text that isn't blank is kept: for <p>One <em>two</em>
            // three</p> the path ending in "p" holds "One", and "two" goes under "p/em".
            QString& text = values[at.join(QLatin1Char('/'))];
            if (text.isEmpty())
                text = xml.text().toString().trimmed();
        } else if (xml.isEndElement()) {
            at.removeLast();
        }
    }
    // A parse error also ends the loop, with what was read so far still in the map. Callers must
    // look for this key to know that the values are complete; an empty or missing file ends here
    // too.
    if (xml.hasError())
        values.insert(QStringLiteral("error"), xml.errorString());
    return values;
}

// One installed tree serves all tests of the suite, so they must only read it: a file changed by
// one test would be seen by the next.
class InstalledDesktopFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_prefix = std::make_unique<QTemporaryDir>();
        const QStringList arguments{QStringLiteral("--install"), QStringLiteral(TOVREL_BUILD_DIR),
                                    QStringLiteral("--component"), QStringLiteral(TOVREL_INSTALL_COMPONENT),
                                    QStringLiteral("--prefix"), s_prefix->path()};
        const ToolRun run = runTool(QStringLiteral(TOVREL_CMAKE), arguments);
        // The outcome is kept here and asserted in SetUp(), so a failed install fails each test
        // with the command's report, before its body runs.
        s_installed = run.finished && run.exitCode == 0;
        s_report = describe(QStringLiteral(TOVREL_CMAKE), arguments, run);
    }

    // Destroying the QTemporaryDir deletes the installed tree; without this it would stay until
    // the program's static objects are destroyed.
    static void TearDownTestSuite() { s_prefix.reset(); }

    void SetUp() override { ASSERT_TRUE(s_installed) << s_report; }

    // Dereferences s_prefix, so it and the two paths below can be used only between
    // SetUpTestSuite() and TearDownTestSuite().
    static QString installed(const QString& relative) { return s_prefix->filePath(relative); }
    static QString entryPath() { return installed(QStringLiteral("share/applications/%1.desktop").arg(kId)); }
    static QString metainfoPath() { return installed(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kId)); }

    static inline std::unique_ptr<QTemporaryDir> s_prefix;
    static inline bool s_installed = false;
    static inline std::string s_report;
};

TEST_F(InstalledDesktopFiles, DesktopEntryPassesTheValidatorWithoutRemarks)
{
    ASSERT_TRUE(QFile::exists(entryPath())) << entryPath().toStdString();
    const ToolRun run = runTool(QStringLiteral("desktop-file-validate"), {entryPath()});
    const std::string said = describe(QStringLiteral("desktop-file-validate"), {entryPath()}, run);
    EXPECT_EQ(run.exitCode, 0) << said;
    // Errors, warnings and hints all print a line.
    EXPECT_TRUE(run.out.isEmpty() && run.err.isEmpty()) << said;
}

TEST_F(InstalledDesktopFiles, MetainfoPassesAppStreamValidationWithoutWarnings)
{
    // With --no-net the links in the metainfo are not fetched, so the result doesn't depend on a
    // connection.
    const QStringList file{QStringLiteral("validate"), QStringLiteral("--no-net"), metainfoPath()};
    const ToolRun run = runTool(QStringLiteral("appstreamcli"), file);
    const std::string said = describe(QStringLiteral("appstreamcli"), file, run);
    EXPECT_EQ(run.exitCode, 0) << said;
    for (const QByteArray& line : (run.out + run.err).split('\n'))
        EXPECT_FALSE(line.trimmed().startsWith("E:") || line.trimmed().startsWith("W:")) << said;

    // The whole tree too: the entry the metainfo launches must be installed beside it.
    const QStringList tree{QStringLiteral("validate-tree"), QStringLiteral("--no-net"), s_prefix->path()};
    const ToolRun treeRun = runTool(QStringLiteral("appstreamcli"), tree);
    EXPECT_EQ(treeRun.exitCode, 0) << describe(QStringLiteral("appstreamcli"), tree, treeRun);
}

TEST_F(InstalledDesktopFiles, EntryMetainfoAndIconsNameOneApplication)
{
    const QMap<QString, QString> entry = desktopEntry(entryPath());
    EXPECT_EQ(entry.value(QStringLiteral("Name")), QStringLiteral("Tovrel Utility"));
    EXPECT_EQ(entry.value(QStringLiteral("Icon")), kId);
    EXPECT_EQ(entry.value(QStringLiteral("Terminal")), QStringLiteral("false"));
    // Only the first word is the program: "tool %F" gives "tool".
    const QString exec = entry.value(QStringLiteral("Exec")).section(QLatin1Char(' '), 0, 0);
    EXPECT_EQ(exec, QStringLiteral("tovrel-utility"));
    EXPECT_TRUE(QFile::exists(installed(QStringLiteral("bin/") + exec))) << exec.toStdString();

    const QMap<QString, QString> meta = metainfo(metainfoPath());
    ASSERT_FALSE(meta.contains(QStringLiteral("error"))) << meta.value(QStringLiteral("error")).toStdString();
    EXPECT_EQ(meta.value(QStringLiteral("component/id")), kId);
    EXPECT_EQ(meta.value(QStringLiteral("component/launchable@type")), QStringLiteral("desktop-id"));
    EXPECT_EQ(meta.value(QStringLiteral("component/launchable")), kId + QStringLiteral(".desktop"));
    EXPECT_EQ(meta.value(QStringLiteral("component/provides/binary")), exec);

    const QString svg = installed(QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(kId));
    EXPECT_TRUE(contentsOf(svg).contains("<svg")) << svg.toStdString();
    // The format and size come from the image itself; a missing file gives an empty format and an
    // invalid size, and fails both checks.
    QImageReader png(installed(QStringLiteral("share/icons/hicolor/256x256/apps/%1.png").arg(kId)));
    EXPECT_EQ(png.format(), QByteArray("png")) << png.fileName().toStdString();
    EXPECT_EQ(png.size(), QSize(256, 256));
}

TEST_F(InstalledDesktopFiles, MetainfoNamesThisReleaseAScreenshotAndTheContentRating)
{
    const QMap<QString, QString> meta = metainfo(metainfoPath());
    // metainfo() keeps the first release, so the entry for the version being built must stand
    // above older ones.
    EXPECT_EQ(meta.value(QStringLiteral("component/releases/release@version")),
              QStringLiteral(TOVREL_EXPECTED_VERSION));
    EXPECT_TRUE(QDate::fromString(meta.value(QStringLiteral("component/releases/release@date")), Qt::ISODate).isValid());
    EXPECT_TRUE(meta.value(QStringLiteral("component/content_rating@type")).startsWith(QLatin1String("oars-")));
    EXPECT_FALSE(meta.value(QStringLiteral("component/screenshots/screenshot/caption")).isEmpty());
    EXPECT_TRUE(meta.value(QStringLiteral("component/screenshots/screenshot/image")).startsWith(QLatin1String("https://")));
    EXPECT_FALSE(meta.value(QStringLiteral("component/summary")).isEmpty());
    EXPECT_TRUE(meta.contains(QStringLiteral("component/description/p")));
}

TEST_F(InstalledDesktopFiles, LicenceIsMarkedProprietaryWhereverItIsNamed)
{
    EXPECT_EQ(metainfo(metainfoPath()).value(QStringLiteral("component/project_license")),
              QStringLiteral("LicenseRef-proprietary"));

    const QString copyright = QString::fromUtf8(contentsOf(installed(QStringLiteral("share/doc/tovrel-utility/copyright"))));
    EXPECT_TRUE(copyright.startsWith(
        QLatin1String("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")))
        << copyright.toStdString();
    // The line breaks on both sides make this match a whole line: "Files: *.cpp" would not do.
    EXPECT_TRUE(copyright.contains(QLatin1String("\nFiles: *\n")));
    EXPECT_TRUE(copyright.contains(QLatin1String("\nLicense: LicenseRef-proprietary\n")));
}

// The program on PATH becomes the window kept under libexec, found from its own folder: here a
// temporary prefix, as any install moved elsewhere. Only the program itself is on PATH.
TEST_F(InstalledDesktopFiles, ProgramOpensTheWindowUnderLibexecWhereverTheTreeIs)
{
    EXPECT_TRUE(tovrel::test::handsOverToWindow(installed(QStringLiteral("bin/tovrel-utility")),
                                                installed(QStringLiteral("libexec/tovrel-utility/tovrel-utility-window"))));
    // Comparing the whole list makes any further visible file in bin a failure, not just a missing
    // program.
    EXPECT_EQ(QDir(installed(QStringLiteral("bin"))).entryList(QDir::Files), QStringList{QStringLiteral("tovrel-utility")});
}

} // namespace
