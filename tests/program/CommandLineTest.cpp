// The program's command line, run as a person runs it: answers without a display, errors with the
// usage on standard error and exit code 2, Qt's own arguments left to Qt.
#include "Tool.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

using tovrel::test::runTool;
using tovrel::test::ToolRun;

const QString kProgram = QStringLiteral(TOVREL_UTILITY_PATH);
const QString kVersionText = QStringLiteral("Tovrel Utility " TOVREL_EXPECTED_VERSION "\n");
const QString kHelpText = QStringLiteral(
    "Usage: tovrel-utility [options]\n"
    "Services a Tovrel device over a USB serial port.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Shows this help.\n"
    "  -v, --version  Shows the version.\n");
const QString kUsageLine = QStringLiteral("Usage: tovrel-utility [options]\n");

struct Case {
    const char* name;
    QStringList arguments;
    // Errors are found once Qt has taken its own arguments, so only with a platform to start on.
    bool offscreen;
    int exitCode;
    QString out;        // all of standard output
    QString errorHas;   // standard error holds this and the usage; empty: standard error stays empty
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, AnswersWithExitCodeAndText)
{
    const Case& c = GetParam();
    QTemporaryDir runtimeDir;
    ASSERT_TRUE(runtimeDir.isValid());
    QProcessEnvironment environment = tovrel::test::withoutDisplay();
    // Keeps Qt from remarking on a missing runtime folder, so any word on stderr is the program's.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
    if (c.offscreen)
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    const ToolRun run = runTool(kProgram, c.arguments, environment);
    const std::string said = tovrel::test::describe(kProgram, c.arguments, run);

    ASSERT_TRUE(run.finished) << said;
    EXPECT_EQ(run.exitCode, c.exitCode) << said;
    EXPECT_EQ(QString::fromLocal8Bit(run.out), c.out) << said;
    const QString err = QString::fromLocal8Bit(run.err);
    if (c.errorHas.isEmpty()) {
        EXPECT_TRUE(err.isEmpty()) << said;
    } else {
        EXPECT_TRUE(err.contains(c.errorHas)) << said;
        EXPECT_TRUE(err.contains(kUsageLine)) << said;
    }
}

const QString kNoOutput;

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    ::testing::Values(
        Case{"VersionLong", {QStringLiteral("--version")}, false, 0, kVersionText, {}},
        Case{"VersionShort", {QStringLiteral("-v")}, false, 0, kVersionText, {}},
        Case{"HelpLong", {QStringLiteral("--help")}, false, 0, kHelpText, {}},
        Case{"HelpShort", {QStringLiteral("-h")}, false, 0, kHelpText, {}},
        Case{"UnknownOption", {QStringLiteral("--frobnicate")}, true, 2, kNoOutput,
             QStringLiteral("Unknown option 'frobnicate'")},
        Case{"UnknownShortOption", {QStringLiteral("-x")}, true, 2, kNoOutput, QStringLiteral("Unknown option 'x'")},
        Case{"StrayArgument", {QStringLiteral("firmware.HEX")}, true, 2, kNoOutput,
             QStringLiteral("Unexpected argument 'firmware.HEX'")},
        Case{"StrayArgumentAfterVersion", {QStringLiteral("--version"), QStringLiteral("extra")}, true, 2, kNoOutput,
             QStringLiteral("Unexpected argument 'extra'")},
        // Qt takes its own arguments (and the platform one lets it start without a display).
        Case{"QtArgumentsWithVersion",
             {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-style"),
              QStringLiteral("Fusion"), QStringLiteral("--version")},
             false, 0, kVersionText, {}},
        Case{"QtArgumentsWithHelp",
             {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-h")},
             false, 0, kHelpText, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
