// Whether the window has a display, judged before Qt is asked (Qt aborts on one it cannot
// open): the platform named by -platform or QT_QPA_PLATFORM, X's DISPLAY or -display, and a
// Wayland compositor's socket.
#include "app/DisplayCheck.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QTemporaryDir>

namespace tovrel {
namespace {

struct DisplayCase {
    const char* name;
    QStringList arguments;             // after the program's name
    QMap<QString, QString> variables;  // "RUNTIME" in a value is a folder holding a wayland-0 socket
    QString problemHas;                // empty: the window may start
};

class DisplayCheck : public ::testing::TestWithParam<DisplayCase> {};

// No X server listens on this display on a test machine (xvfb-run -a counts up from 99).
const QString kDeadDisplay = QStringLiteral(":9876");

TEST_P(DisplayCheck, TellsWhatIsMissingOrNothing)
{
    const DisplayCase& c = GetParam();
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QFile socket(runtime.filePath(QStringLiteral("wayland-0")));
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    socket.close();

    const auto variable = [&](const char* name) {
        return QString(c.variables.value(QString::fromLatin1(name))).replace(QLatin1String("RUNTIME"), runtime.path());
    };
    const QString problem = displayProblem(QStringList{QStringLiteral("tovrel-utility")} + c.arguments, variable);
    if (c.problemHas.isEmpty()) {
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        return;
    }
    EXPECT_TRUE(problem.contains(c.problemHas)) << problem.toStdString();
    // One line, and where to go instead.
    EXPECT_FALSE(problem.contains(QLatin1Char('\n'))) << problem.toStdString();
    EXPECT_TRUE(problem.endsWith(QLatin1String("see 'tovrel-utility --help'."))) << problem.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, DisplayCheck,
    ::testing::Values(
        DisplayCase{"NothingSet", {}, {}, QStringLiteral("no display (DISPLAY is not set)")},
        DisplayCase{"OffscreenByVariable", {}, {{"QT_QPA_PLATFORM", "offscreen"}}, {}},
        DisplayCase{"OffscreenByArgument", {"-platform", "offscreen"}, {}, {}},
        DisplayCase{"OffscreenByArgumentWithTwoDashes", {"--platform", "offscreen"}, {}, {}},
        DisplayCase{"OffscreenWithItsOptions", {}, {{"QT_QPA_PLATFORM", "offscreen:fontconfig"}}, {}},
        DisplayCase{"ArgumentOverridesVariable", {"-platform", "xcb"}, {{"QT_QPA_PLATFORM", "offscreen"}},
                    QStringLiteral("DISPLAY is not set")},
        DisplayCase{"ArgumentOverridesVariableTheOtherWay", {"-platform", "offscreen"}, {{"QT_QPA_PLATFORM", "xcb"}},
                    {}},
        DisplayCase{"XDisplayThatDoesNotOpen", {}, {{"DISPLAY", kDeadDisplay}},
                    QStringLiteral("the display :9876 does not open")},
        DisplayCase{"DisplayArgumentThatDoesNotOpen", {"-display", kDeadDisplay}, {},
                    QStringLiteral("the display :9876 does not open")},
        DisplayCase{"WaylandSessionWithItsSocket", {},
                    {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", "RUNTIME"}}, {}},
        DisplayCase{"WaylandNamedWithoutItsSocket", {},
                    {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-7"}, {"XDG_RUNTIME_DIR", "RUNTIME"}},
                    QStringLiteral("the Wayland display wayland-7 is not there")},
        // Qt tries each in turn: the first that can start is enough, none is a problem.
        DisplayCase{"EitherPlatformFallsBackToOneThatStarts", {}, {{"QT_QPA_PLATFORM", "wayland;offscreen"}}, {}},
        DisplayCase{"NeitherPlatformStarts", {}, {{"QT_QPA_PLATFORM", "wayland;xcb"}},
                    QStringLiteral("no display (DISPLAY is not set)")},
        // Outside a Wayland session Qt goes to X: a stray socket is not taken for a display.
        DisplayCase{"WaylandSocketOutsideAWaylandSession", {}, {{"XDG_RUNTIME_DIR", "RUNTIME"}},
                    QStringLiteral("DISPLAY is not set")}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tovrel
