// What the command line writes where: progress on a terminal, JSON events to a reader that falls
// behind (the update never waits for the reader).
#include "CliRun.h"
#include "CliSupport.h"
#include "Devsim.h"
#include "E2eSupport.h"
#include "PtyPair.h"
#include "Tool.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>

#include <fcntl.h>
#include <unistd.h>

namespace tovrel::cli_test {
namespace {

constexpr int kLines = 1000;
// The smallest pipe the kernel gives: a page. A second of progress events is about 1 KiB.
constexpr int kPipeBytes = 4096;

TEST(UpdateJson, ReaderThatFallsBehind_NeverHoldsUpTheUpdate)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("firmware.HEX"));
    const std::vector<QByteArray> lines = e2e::hexRecords(kLines);
    e2e::writeFile(file, e2e::joinLines(lines, "\r\n"));
    // About 10 s of updating: far more events than the pipe holds.
    e2e::Devsim device({QStringLiteral("--default"), QStringLiteral("delay:10")});

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ASSERT_GE(::fcntl(fds[1], F_SETPIPE_SZ, kPipeBytes), kPipeBytes);
    QProcess process;
    QProcessEnvironment environment = tovrel::test::withoutDisplay();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setChildProcessModifier([out = fds[1]] { ::dup2(out, STDOUT_FILENO); });
    process.start(QStringLiteral(TOVREL_UTILITY_PATH),
                  {QStringLiteral("update"), file, QStringLiteral("--port"),
                   QStringLiteral("ttyUSB0=") + device.link(), QStringLiteral("--json")});
    ::close(fds[1]);

    // Nobody reads yet, and the device gets the whole file all the same.
    const QByteArray whole = e2e::withCr(lines);
    EXPECT_EQ(device.waitForAccepted(whole.size(), 40000), whole);

    QByteArray out;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0)
        out.append(chunk, n);
    ::close(fds[0]);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

    // Whole events only, the first and the last among them.
    QList<QByteArray> events = out.split('\n');
    ASSERT_TRUE(events.takeLast().isEmpty()) << "the output ends inside an event";
    ASSERT_GE(events.size(), 2);
    for (const QByteArray& event : events)
        EXPECT_TRUE(QJsonDocument::fromJson(event).isObject()) << event.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(events.first()).object().value(QStringLiteral("event")).toString(),
              QStringLiteral("started"));
    // The run's summary comes last, the port's outcome just before it.
    EXPECT_TRUE(events.last().startsWith("{\"event\":\"summary\",")) << events.last().toStdString();
    const QJsonObject last = QJsonDocument::fromJson(events[events.size() - 2]).object();
    EXPECT_EQ(last.value(QStringLiteral("event")).toString(), QStringLiteral("done"));
    EXPECT_EQ(last.value(QStringLiteral("lines")).toInt(), kLines);
}

// Standard error on a terminal: one line per port, redrawn in place, then the summary on stdout.
TEST(Progress, OnATerminal_OneRedrawnLinePerPort)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("firmware.HEX"));
    e2e::writeFile(file, e2e::joinLines(e2e::hexRecords(60), "\n"));
    e2e::Devsim first({QStringLiteral("--default"), QStringLiteral("delay:20")});
    e2e::Devsim second({QStringLiteral("--default"), QStringLiteral("delay:20")});
    e2e::PtyPair terminal;

    QProcess process;
    QProcessEnvironment environment = tovrel::test::withoutDisplay();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
    process.setProcessEnvironment(environment);
    const QByteArray terminalPath = QFile::encodeName(terminal.devicePath());
    process.setChildProcessModifier([terminalPath] {
        const int fd = ::open(terminalPath.constData(), O_RDWR | O_NOCTTY);
        ::dup2(fd, STDERR_FILENO);
    });
    process.start(QStringLiteral(TOVREL_UTILITY_PATH),
                  {QStringLiteral("update"), file, QStringLiteral("--port"), QStringLiteral("ttyUSB0=") + first.link(),
                   QStringLiteral("--port"), QStringLiteral("ttyUSB1=") + second.link()});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0);
    const QByteArray shown = readUntilQuiet(terminal);

    // Each redraw rewrites both rows, clears what is below them, then goes back up over them.
    EXPECT_TRUE(shown.contains("\n\x1b[J\x1b[2A\r\x1b[KttyUSB0 ")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("\r\x1b[KttyUSB1 ")) << shown.toStdString();
    const QRegularExpression row(QStringLiteral("ttyUSB[01] \\[[#-]{24}\\] line \\d+ of 60 \\d+% \\d+ lines/s \\d+ s left"));
    EXPECT_TRUE(row.match(QString::fromUtf8(shown)).hasMatch()) << shown.toStdString();
    EXPECT_TRUE(shown.contains("\r\x1b[KttyUSB0: Tovrel update complete! 60 lines in ")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("\r\x1b[KttyUSB1: Tovrel update complete! 60 lines in ")) << shown.toStdString();
    const QByteArray summary = process.readAllStandardOutput();
    EXPECT_TRUE(summary.startsWith("PORT ")) << summary.toStdString();
    EXPECT_EQ(summary.count('\n'), 3) << summary.toStdString();
}

} // namespace
} // namespace tovrel::cli_test
