// The installed program's window under a real X server, seen from outside as a person's desktop
// sees it, and a screenshot of it for people to look at.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <optional>

namespace {

constexpr int kFirstDisplay = 90;
constexpr int kLastDisplay = 99;
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;
constexpr int kContentWidth = 600;
constexpr int kContentHeight = 252;
constexpr int kServerStartTimeoutMs = 20000;
constexpr int kWindowTimeoutMs = 30000;
constexpr int kToolTimeoutMs = 15000;
constexpr int kStopTimeoutMs = 10000;
constexpr int kPollIntervalMs = 100;

struct ToolResult {
    bool succeeded = false;
    QString output;
};

ToolResult runTool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!tool.waitForFinished(kToolTimeoutMs)) {
        tool.kill();
        tool.waitForFinished(kStopTimeoutMs);
        return {};
    }
    return {tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0,
            QString::fromLocal8Bit(tool.readAll())};
}

std::string textOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Asks politely, then insists.
void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(kStopTimeoutMs)) {
        process.kill();
        process.waitForFinished(kStopTimeoutMs);
    }
}

// An Xvfb server on the first free display of :90..:99; stopped when it goes.
class VirtualDisplay {
public:
    ~VirtualDisplay() { stop(m_server); }

    // The display name (":N"), or nullopt when no display could be started; why is in *error.
    std::optional<QString> start(const QString& xvfb, QString* error)
    {
        for (int number = kFirstDisplay; number <= kLastDisplay; ++number) {
            // Taken by another server, or left behind by one.
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)) ||
                QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
                continue;
            const QString display = QStringLiteral(":%1").arg(number);
            m_server.setProcessChannelMode(QProcess::MergedChannels);
            // -noreset: by default the server restarts itself whenever its last client leaves, and
            // refuses the next one meanwhile, e.g. the utility right after the readiness probe.
            m_server.start(xvfb, {display, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                  QStringLiteral("-noreset"), QStringLiteral("-screen"), QStringLiteral("0"),
                                  QStringLiteral("%1x%2x24").arg(kScreenWidth).arg(kScreenHeight)});
            if (!m_server.waitForStarted(kServerStartTimeoutMs)) {
                *error = m_server.errorString();
                return std::nullopt;
            }
            if (answers(display))
                return display;
            *error += QStringLiteral("%1: %2\n").arg(display, QString::fromLocal8Bit(m_server.readAll()));
            stop(m_server);
        }
        return std::nullopt;
    }

private:
    // Waits until the server takes clients; false when it gave up (another took the display).
    bool answers(const QString& display)
    {
        const QString probe = QStandardPaths::findExecutable(QStringLiteral("xdpyinfo"));
        const QStringList probeArguments = probe.isEmpty()
            ? QStringList{QStringLiteral("-root"), QStringLiteral("-display"), display}
            : QStringList{QStringLiteral("-display"), display};
        const QString program = probe.isEmpty() ? QStringLiteral("xwininfo") : probe;
        const QDeadlineTimer deadline(kServerStartTimeoutMs);
        while (!deadline.hasExpired()) {
            if (m_server.waitForFinished(kPollIntervalMs))
                return false;
            if (runTool(program, probeArguments).succeeded)
                return m_server.state() == QProcess::Running;
        }
        return false;
    }

    QProcess m_server;
};

struct WindowInfo {
    QString title;
    int x = 0, y = 0, width = 0, height = 0;
};

std::optional<WindowInfo> findWindow(const QString& display, const QString& title)
{
    const ToolResult found = runTool(QStringLiteral("xwininfo"),
                                     {QStringLiteral("-display"), display, QStringLiteral("-name"), title});
    if (!found.succeeded || !found.output.contains(QLatin1String("IsViewable")))
        return std::nullopt;
    auto number = [&found](const char* field) {
        const QRegularExpression pattern(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(field)));
        return pattern.match(found.output).captured(1).toInt();
    };
    static const QRegularExpression kTitle(QStringLiteral("Window id: \\S+ \"(.*)\""));
    return WindowInfo{kTitle.match(found.output).captured(1), number("Absolute upper-left X"),
                      number("Absolute upper-left Y"), number("Width"), number("Height")};
}

// How many colours the region of the screenshot holds: one means nothing was drawn there.
int coloursIn(const QString& image, const WindowInfo& area)
{
    const ToolResult counted = runTool(
        QStringLiteral("convert"),
        {image, QStringLiteral("-crop"),
         QStringLiteral("%1x%2+%3+%4").arg(area.width).arg(area.height).arg(area.x).arg(area.y),
         QStringLiteral("+repage"), QStringLiteral("-format"), QStringLiteral("%k"), QStringLiteral("info:")});
    return counted.succeeded ? counted.output.trimmed().toInt() : 0;
}

TEST(UtilityWindow, ShowsItsDesignedWindowOnARealDisplayAndLeavesAScreenshot)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb); CI installs it";

    VirtualDisplay server;
    QString serverError;
    const std::optional<QString> display = server.start(xvfb, &serverError);
    ASSERT_TRUE(display) << "no Xvfb display could be started on :90..:99\n" << serverError.toStdString();

    QTemporaryDir runtimeDir;
    ASSERT_TRUE(runtimeDir.isValid());
    QProcess utility;
    // A file, not a pipe: a chatty utility must never stall on output nobody reads yet.
    const QString utilityLog = runtimeDir.filePath(QStringLiteral("utility.log"));
    utility.setStandardOutputFile(utilityLog);
    utility.setStandardErrorFile(utilityLog, QIODevice::Append);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), *display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
    utility.setProcessEnvironment(environment);
    utility.start(QStringLiteral(TOVREL_UTILITY_PATH), {});
    ASSERT_TRUE(utility.waitForStarted(kWindowTimeoutMs)) << utility.errorString().toStdString();
    struct StopOnExit {
        QProcess& process;
        ~StopOnExit() { stop(process); }
    } stopUtility{utility};

    const QString title = QStringLiteral("Tovrel Utility");
    std::optional<WindowInfo> window;
    for (QDeadlineTimer deadline(kWindowTimeoutMs); !window && !deadline.hasExpired();) {
        window = findWindow(*display, title);
        // Waiting on the process also notices at once when it ends.
        if (!window && utility.waitForFinished(kPollIntervalMs))
            FAIL() << "the utility ended (exit code " << utility.exitCode() << "):\n"
                   << textOf(utilityLog);
    }
    ASSERT_TRUE(window) << "no viewable window named \"" << title.toStdString() << "\" appeared; utility said:\n"
                        << textOf(utilityLog);

    EXPECT_EQ(window->title, title);
    EXPECT_EQ(window->width, kContentWidth);
    // The menu bar sits inside the window, above the content area.
    EXPECT_GE(window->height, kContentHeight);
    // Centred by the content area's size on the whole screen (no window manager, no panels).
    EXPECT_EQ(window->x, static_cast<int>(kScreenWidth / 2.0 - kContentWidth / 2.0));
    EXPECT_EQ(window->y, static_cast<int>(kScreenHeight / 2.0 - kContentHeight / 2.0));

    const QString folder = QStringLiteral(TOVREL_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(folder)) << folder.toStdString();
    const QString shot = QDir(folder).filePath(QStringLiteral("tovrel-utility.png"));
    QFile::remove(shot);
    // The window is mapped before it is painted: shoot until it shows more than a blank area.
    int colours = 0;
    for (QDeadlineTimer deadline(kWindowTimeoutMs); colours <= 2 && !deadline.hasExpired();) {
        const ToolResult taken = runTool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                                    QStringLiteral("-display"), *display, shot});
        ASSERT_TRUE(taken.succeeded) << "import failed: " << taken.output.toStdString();
        colours = coloursIn(shot, *window);
        if (colours <= 2)
            QThread::msleep(kPollIntervalMs);
    }
    const QFileInfo written(shot);
    ASSERT_TRUE(written.exists()) << shot.toStdString();
    EXPECT_GT(written.size(), 0);
    EXPECT_GT(colours, 2) << "the window area of the screenshot is blank";

    stop(utility);
    EXPECT_EQ(utility.state(), QProcess::NotRunning);
}

} // namespace
