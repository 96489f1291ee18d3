// The program's own standard streams: closed ones, a paused terminal, and what names given on
// the command line can do to the text on them.
#include "CliRun.h"
#include "CliSupport.h"
#include "Devsim.h"
#include "E2eSupport.h"
#include "PtyPair.h"
#include "Tool.h"

#include <gtest/gtest.h>

#include <QFile>

#include <memory>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace tovrel::cli_test {
namespace {

using e2e::Devsim;

// Runs the program with standard error on the terminal's device; standard output is read.
class OnTerminal {
public:
    OnTerminal(const e2e::PtyPair& terminal, const QStringList& arguments)
    {
        QProcessEnvironment environment = tovrel::test::withoutDisplay();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir.path());
        // A terminal that redraws, whatever the tests were started from.
        environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
        m_process.setProcessEnvironment(environment);
        const QByteArray device = QFile::encodeName(terminal.devicePath());
        m_process.setChildProcessModifier([device] {
            const int fd = ::open(device.constData(), O_RDWR | O_NOCTTY);
            ::dup2(fd, STDERR_FILENO);
        });
        m_process.start(QStringLiteral(TOVREL_UTILITY_PATH), arguments);
    }
    ~OnTerminal()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    QProcess& process() { return m_process; }

private:
    QTemporaryDir m_runtimeDir;
    QProcess m_process;
};

std::vector<std::unique_ptr<Devsim>> devices(const Firmware& firmware, int count, QStringList* arguments)
{
    std::vector<std::unique_ptr<Devsim>> made;
    for (int i = 0; i < count; ++i) {
        made.push_back(std::make_unique<Devsim>(expecting(firmware)));
        *arguments << QStringLiteral("--port") << portFor(QStringLiteral("ttyUSB") + QString::number(i), *made.back());
    }
    return made;
}

// --- Closed standard streams ----------------------------------------------------------------

struct ClosedCase {
    const char* name;
    const char* redirections;
    int ports;
    bool json;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class ClosedStreams : public ::testing::TestWithParam<ClosedCase> {};

// Started with standard streams closed, as a daemon or a careless script starts it: the
// descriptors the run opens itself must not take their numbers, and the update completes.
TEST_P(ClosedStreams, UpdateCompletes)
{
    const ClosedCase& c = GetParam();
    Firmware firmware(60);
    QStringList arguments{QStringLiteral("update"), firmware.path};
    auto made = devices(firmware, c.ports, &arguments);
    if (c.json)
        arguments << QStringLiteral("--json");
    CliRun run(arguments,
               CliRun::Setup{{}, {}, {}, QStringLiteral("exec \"$0\" \"$@\" ") + QLatin1String(c.redirections)});
    EXPECT_EQ(run.waitExit(), 0) << run.said();
    for (const auto& device : made)
        EXPECT_TRUE(everyLineOnceInOrder(*device, 60));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ClosedStreams,
    ::testing::Values(ClosedCase{"InputAndOutputWithJson", "<&- >&-", 1, true},
                      ClosedCase{"OutputAndError", "2>&- >&-", 1, false},
                      ClosedCase{"AllThreeSeveralPorts", "<&- >&- 2>&-", 2, false},
                      ClosedCase{"AllThreeSeveralPortsWithJson", "<&- >&- 2>&-", 2, true}),
    [](const ::testing::TestParamInfo<ClosedCase>& info) { return std::string(info.param.name); });

// --- A paused terminal ------------------------------------------------------------------------

class PausedTerminal : public ::testing::TestWithParam<int> {};

// Ctrl-S on the terminal that shows the progress: the devices' updates go on, and what was to be
// shown comes when the terminal goes on.
TEST_P(PausedTerminal, NeverHoldsUpTheUpdate)
{
    const int ports = GetParam();
    Firmware firmware(60);
    QStringList arguments{QStringLiteral("update"), firmware.path};
    auto made = devices(firmware, ports, &arguments);
    e2e::PtyPair terminal;
    const int shown = ::open(QFile::encodeName(terminal.devicePath()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(shown, 0);
    ASSERT_EQ(::tcflow(shown, TCOOFF), 0);

    OnTerminal run(terminal, arguments);
    // About three seconds when nothing is paused: the start delay and sixty quick lines.
    const QByteArray whole = e2e::withCr(firmware.lines);
    for (const auto& device : made)
        EXPECT_EQ(device->waitForAccepted(whole.size(), 15000), whole);

    ASSERT_EQ(::tcflow(shown, TCOON), 0);
    QByteArray text;
    while (run.process().state() != QProcess::NotRunning) {
        text += terminal.read(50, 1);
        run.process().waitForFinished(10);
    }
    text += readUntilQuiet(terminal);
    ::close(shown);
    EXPECT_EQ(run.process().exitCode(), 0) << text.toStdString();
    EXPECT_TRUE(text.contains("ttyUSB0: Tovrel update complete! 60 lines in ")) << text.toStdString();
    for (const auto& device : made)
        EXPECT_TRUE(everyLineOnceInOrder(*device, 60));
}

INSTANTIATE_TEST_SUITE_P(Ports, PausedTerminal, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("OnePort") : std::string("SeveralPorts");
                         });

// --- Names as given ---------------------------------------------------------------------------

// "%1" in a name is text like any other, never a place for the next value.
TEST(PortNames, FormatMarks_ShownAsGiven)
{
    Firmware firmware;
    Devsim first;
    Devsim second;
    const QString one = QStringLiteral("a%1b%2");
    const QString two = QStringLiteral("%2%1");
    {
        CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"), portFor(one, first)});
        EXPECT_EQ(run.waitExit(), 0) << run.said();
        EXPECT_TRUE(run.err().startsWith("a%1b%2: updating through " + QFile::encodeName(first.link()) + ", 10 lines\n"))
            << run.said();
        EXPECT_TRUE(run.out().startsWith("a%1b%2: Tovrel update complete! 10 lines in ")) << run.said();
    }
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"), portFor(one, first),
                QStringLiteral("--port"), portFor(two, second)});
    EXPECT_EQ(run.waitExit(), 0) << run.said();
    const QList<QByteArray> summary = run.out().split('\n');
    ASSERT_GE(summary.size(), 3) << run.said();
    EXPECT_TRUE(summary[1].startsWith("a%1b%2 ") && summary[1].contains(" 10/10 ")) << run.said();
    EXPECT_TRUE(summary[2].startsWith("%2%1 ") && summary[2].contains(" 10/10 ")) << run.said();
}

// A name that holds a terminal's control sequence (here: set the window title, then ring the
// bell) reaches the terminal as visible text, never as the sequence.
TEST(PortNames, ControlCharacters_ShownEscapedOnATerminal)
{
    Firmware firmware;
    Devsim first;
    Devsim second;
    const QString sly = QStringLiteral("ev\x1b]0;owned\ail");
    const QByteArray escaped = "ev\\x1b]0;owned\\x07il";
    e2e::PtyPair terminal;
    OnTerminal run(terminal, {QStringLiteral("update"), firmware.path, QStringLiteral("--port"), portFor(sly, first),
                              QStringLiteral("--port"), portFor(QStringLiteral("ttyUSB1"), second)});
    ASSERT_TRUE(run.process().waitForFinished(60000));
    EXPECT_EQ(run.process().exitCode(), 0);
    const QByteArray shown = readUntilQuiet(terminal);
    const QByteArray out = run.process().readAllStandardOutput();
    for (const QByteArray& text : {shown, out}) {
        EXPECT_FALSE(text.contains("\x1b]")) << text.toStdString();
        EXPECT_FALSE(text.contains('\a')) << text.toStdString();
    }
    EXPECT_TRUE(shown.contains("\r\x1b[K" + escaped + ": Tovrel update complete! 10 lines in ")) << shown.toStdString();
    EXPECT_TRUE(out.contains("\n" + escaped + " ")) << out.toStdString();
}

} // namespace
} // namespace tovrel::cli_test
