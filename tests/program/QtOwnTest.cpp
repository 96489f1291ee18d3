// What Qt does on the utility's behalf, seen through the utility's start-up and its real open
// dialog (offscreen, shown and cancelled): nothing written under the user's home, and Qt's own texts
// in the desktop's language.
#include "Tool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLibraryInfo>
#include <QMap>
#include <QTemporaryDir>

#include <ostream>

namespace {

using tovrel::test::describe;
using tovrel::test::runTool;
using tovrel::test::ToolRun;

const QString kProbe = QStringLiteral(TOVREL_DIALOG_PROBE_PATH);
// QDialogButtonBox::Cancel, as the probe reports the button's role.
const QString kCancelButton = QStringLiteral("button 4194304");

// A session without a display whose home is the given folder, each of the user's own folders
// in it, in the given language.
QProcessEnvironment sessionAt(const QString& home, const QString& language)
{
    QProcessEnvironment environment = tovrel::test::withoutDisplay();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "LANGUAGE", "LC_MESSAGES"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("LANG"), language);
    environment.insert(QStringLiteral("LC_ALL"), language);
    return environment;
}

// The probe's "key: value" lines.
QMap<QString, QString> reported(const ToolRun& run)
{
    QMap<QString, QString> values;
    for (const QString& line : QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        if (colon > 0)
            values.insert(line.left(colon), line.mid(colon + 2));
    }
    return values;
}

TEST(QtOnTheUtilitysBehalf, FileDialogLeavesNothingUnderTheHomeFolder)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const ToolRun run = runTool(kProbe, {}, sessionAt(home.path(), QStringLiteral("C.UTF-8")));
    ASSERT_EQ(run.exitCode, 0) << describe(kProbe, {}, run);
    EXPECT_TRUE(reported(run).contains(QStringLiteral("filter"))) << describe(kProbe, {}, run);

    QStringList left;
    QDirIterator it(home.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        left << QDir(home.path()).relativeFilePath(it.next());
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
}

struct LanguageCase {
    const char* scenario;
    const char* language;       // LANG and LC_ALL
    const char* catalogue;      // Qt's translation it needs, or null
    const char* cancel;
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.scenario; }

class QtTextsLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(QtTextsLanguage, FileDialogsCancelButtonSpeaksTheDesktopsLanguage)
{
    const LanguageCase& c = GetParam();
    if (c.catalogue) {
        const QString catalogue = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QLatin1Char('/') +
                                  QLatin1String(c.catalogue);
        if (!QFile::exists(catalogue))
            GTEST_SKIP() << catalogue.toStdString() << " is not installed (qt6-translations-l10n)";
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const ToolRun run = runTool(kProbe, {}, sessionAt(home.path(), QString::fromLatin1(c.language)));
    ASSERT_EQ(run.exitCode, 0) << describe(kProbe, {}, run);
    const QMap<QString, QString> values = reported(run);
    ASSERT_TRUE(values.contains(kCancelButton)) << describe(kProbe, {}, run);
    EXPECT_EQ(values.value(kCancelButton).remove(QLatin1Char('&')), QString::fromUtf8(c.cancel));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, QtTextsLanguage,
    ::testing::Values(LanguageCase{"German", "de_DE.UTF-8", "qtbase_de.qm", "Abbrechen"},
                      LanguageCase{"French", "fr_FR.UTF-8", "qtbase_fr.qm", "Annuler"},
                      LanguageCase{"English", "C.UTF-8", nullptr, "Cancel"}),
    [](const auto& info) { return std::string(info.param.scenario); });

} // namespace
