// What a person sees on a terminal: rows that fit its width however it is resized, no escape code
// for a terminal that takes none, colour only where it shows, a quiet run, and the outcome of one
// port on standard output. Terminals are pseudo-terminals of a set size, or tmux where what the
// screen finally shows is the judge.
#include "CliRun.h"
#include "CliSupport.h"
#include "Devsim.h"
#include "E2eSupport.h"
#include "PortsFile.h"
#include "PtyPair.h"
#include "Tool.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tovrel::cli_test {
namespace {

using e2e::Devsim;

const QByteArray kEscape = "\x1b";
const QRegularExpression kColourCode(QStringLiteral("\x1b\\[[0-9;]*m"));

// The program's environment with these variables set, or taken away where there is no value.
QProcessEnvironment environmentWith(const std::vector<std::pair<QString, std::optional<QString>>>& variables)
{
    QProcessEnvironment environment = tovrel::test::withoutDisplay();
    for (const auto& [name, value] : variables) {
        if (value)
            environment.insert(name, *value);
        else
            environment.remove(name);
    }
    return environment;
}

QByteArray withoutColour(const QByteArray& text)
{
    return QString::fromUtf8(text).remove(kColourCode).toUtf8();
}

// The colour code in force where `text` last begins in `shown` ("31", "32"), empty for none.
QByteArray colourAt(const QByteArray& shown, const QByteArray& text)
{
    const qsizetype at = shown.lastIndexOf(text);
    if (at < 0)
        return "missing";
    QByteArray colour;
    for (const QRegularExpressionMatch& code : QRegularExpression(kColourCode).globalMatch(QString::fromUtf8(shown.left(at)))) {
        const QByteArray parameter = code.captured().mid(2).chopped(1).toUtf8();
        colour = parameter == "0" || parameter.isEmpty() ? QByteArray() : parameter;
    }
    return colour;
}

// The program with standard output and/or standard error on a pseudo-terminal of `columns`
// columns; the other streams are read through pipes.
class OnPty {
public:
    OnPty(const QStringList& arguments, bool outOnTerminal, bool errOnTerminal, int columns,
          const QProcessEnvironment& environment)
    {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = 40;
        EXPECT_EQ(::ioctl(m_terminal.masterFd(), TIOCSWINSZ, &size), 0);
        QProcessEnvironment added = environment;
        added.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir.path());
        m_process.setProcessEnvironment(added);
        const QByteArray device = QFile::encodeName(m_terminal.devicePath());
        m_process.setChildProcessModifier([device, outOnTerminal, errOnTerminal] {
            const int fd = ::open(device.constData(), O_RDWR | O_NOCTTY);
            if (outOnTerminal)
                ::dup2(fd, STDOUT_FILENO);
            if (errOnTerminal)
                ::dup2(fd, STDERR_FILENO);
        });
        m_process.start(QStringLiteral(TOVREL_UTILITY_PATH), arguments);
        EXPECT_TRUE(m_process.waitForStarted(10000));
    }
    ~OnPty()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Reads the terminal while the program runs (it waits for its output before it ends).
    int waitExit()
    {
        const QDeadlineTimer deadline(CliRun::kExitTimeoutMs);
        while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            m_shown += m_terminal.read(50, 1);
            m_process.waitForFinished(10);
        }
        m_shown += readUntilQuiet(m_terminal);
        m_out += m_process.readAllStandardOutput();
        m_err += m_process.readAllStandardError();
        return m_process.state() == QProcess::NotRunning ? m_process.exitCode() : -1;
    }
    QByteArray shown() const { return m_shown; }
    QByteArray out() const { return m_out; }
    QByteArray err() const { return m_err; }
    std::string said() const
    {
        return ("--- terminal\n" + m_shown + "--- stdout\n" + m_out + "--- stderr\n" + m_err).toStdString();
    }

private:
    e2e::PtyPair m_terminal;
    QTemporaryDir m_runtimeDir;
    QProcess m_process;
    QByteArray m_shown;
    QByteArray m_out;
    QByteArray m_err;
};

QString shellQuoted(const QString& word)
{
    return QLatin1Char('\'') + QString(word).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

// A tmux server of its own with one pane of a set size running the program, then "exit=CODE";
// what the pane shows is read as a person would see it. `before` lines "before" come first, as a
// shell's earlier output would.
class TmuxPane {
public:
    // `exports`: NAME=VALUE each, set for the program.
    TmuxPane(int columns, int rows, const QStringList& arguments, int before = 0, const QStringList& exports = {})
    {
        QStringList words{shellQuoted(QStringLiteral(TOVREL_UTILITY_PATH))};
        for (const QString& argument : arguments)
            words << shellQuoted(argument);
        QString assignments;
        for (const QString& assignment : exports)
            assignments += QStringLiteral("export ") + shellQuoted(assignment) + QStringLiteral("; ");
        const QString command = QStringLiteral("unset NO_COLOR; ") + assignments +
                                QStringLiteral("echo before; ").repeated(before) + words.join(QLatin1Char(' ')) +
                                QStringLiteral("; echo exit=$?; exec sleep 600");
        tmux({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-x"), QString::number(columns),
              QStringLiteral("-y"), QString::number(rows), command});
    }
    ~TmuxPane() { tmux({QStringLiteral("kill-server")}); }

    // The pane's lines, trailing blanks left out; `colours` keeps the codes of the cells' colours;
    // `joined` makes one line of each the terminal wrapped.
    QStringList screen(bool colours = false, bool joined = false)
    {
        QStringList arguments{QStringLiteral("capture-pane"), QStringLiteral("-p")};
        if (colours)
            arguments << QStringLiteral("-e");
        if (joined)
            arguments << QStringLiteral("-J");
        QStringList lines = QString::fromUtf8(tmux(arguments)).split(QLatin1Char('\n'));
        while (!lines.isEmpty() && lines.constLast().trimmed().isEmpty())
            lines.removeLast();
        return lines;
    }
    // Waits until a line of the pane holds `text`.
    bool waitFor(const QString& text, int timeoutMs = CliRun::kExitTimeoutMs)
    {
        return waitForLine([&text](const QString& line) { return line.contains(text); }, timeoutMs);
    }
    bool waitForLine(const std::function<bool(const QString&)>& match, int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            for (const QString& line : screen()) {
                if (match(line))
                    return true;
            }
            QThread::msleep(50);
        }
        return false;
    }
    // Keys typed into the pane, as tmux names them ("C-c").
    void keys(const QString& keys) { tmux({QStringLiteral("send-keys"), keys}); }
    void resize(int columns) { tmux({QStringLiteral("resize-window"), QStringLiteral("-x"), QString::number(columns)}); }
    std::string said() { return screen().join(QLatin1Char('\n')).toStdString(); }

private:
    QByteArray tmux(const QStringList& arguments)
    {
        // A server of its own even when the tests run inside tmux.
        QProcessEnvironment environment = tovrel::test::withoutDisplay();
        environment.remove(QStringLiteral("TMUX"));
        const tovrel::test::ToolRun run =
            tovrel::test::runTool(QStringLiteral("tmux"),
                                  QStringList{QStringLiteral("-S"), m_dir.filePath(QStringLiteral("socket")),
                                              QStringLiteral("-f"), QStringLiteral("/dev/null")} +
                                      arguments,
                                  environment, 10000);
        EXPECT_TRUE(run.finished && run.exitCode == 0) << "tmux " << arguments.join(QLatin1Char(' ')).toStdString()
                                                      << ": " << run.err.toStdString();
        return run.out;
    }

    QTemporaryDir m_dir;
};

// Ports for the simulators given, then one whose device is not there (its reason is long).
QStringList updateArguments(const Firmware& firmware, const std::vector<std::unique_ptr<Devsim>>& devices,
                            bool missing)
{
    QStringList arguments{QStringLiteral("update"), firmware.path};
    int i = 0;
    for (const auto& device : devices)
        arguments << QStringLiteral("--port") << portFor(QStringLiteral("ttyUSB") + QString::number(i++), *device);
    if (missing)
        arguments << QStringLiteral("--port")
                  << QStringLiteral("ttyUSB") + QString::number(i) + QLatin1Char('=') + e2e::PtyPair::missingPath();
    return arguments;
}

std::vector<std::unique_ptr<Devsim>> simulators(const Firmware& firmware, int count, const QStringList& options = {})
{
    std::vector<std::unique_ptr<Devsim>> made;
    for (int i = 0; i < count; ++i)
        made.push_back(std::make_unique<Devsim>(expecting(firmware, options)));
    return made;
}

// What the screen shows at the end: each port's last row once, the table, the exit code, and
// nothing else (a stale row would be a line more), no line wider than the pane less a column.
// A row or table row too long for the pane goes on, indented, on the lines below: the failing
// port's whole reason, `reason`, is there, never cut.
void expectFinalScreen(const QStringList& screen, int columns, int ports, int failing, int code,
                       const QString& reason = QString())
{
    const std::string shown = screen.join(QLatin1Char('\n')).toStdString();
    QStringList lines;
    for (const QString& line : screen) {
        if (line.trimmed().isEmpty() || line == QLatin1String("before"))
            continue;
        EXPECT_LE(line.size(), columns - 1) << line.toStdString() << "\n" << shown;
        if (line.startsWith(QLatin1Char(' ')) && !lines.isEmpty())
            lines.last() += QLatin1Char(' ') + line.trimmed();
        else
            lines << line;
    }
    ASSERT_EQ(lines.size(), 2 * ports + 2) << shown;
    for (int i = 0; i < ports; ++i) {
        const QString port = QStringLiteral("ttyUSB") + QString::number(i);
        const QString row = lines[i];
        const QString tableRow = lines[ports + 1 + i];
        EXPECT_TRUE(row.startsWith(port + QStringLiteral(": "))) << shown;
        EXPECT_TRUE(tableRow.startsWith(port + QLatin1Char(' '))) << shown;
        if (i == failing) {
            // Wrapped, whole: the row was longer than the pane, and its colour took no column.
            EXPECT_EQ(row, port + QStringLiteral(": failed (exit 5): ") + reason) << shown;
            EXPECT_TRUE(tableRow.endsWith(QStringLiteral(" failed (exit 5): ") + reason)) << shown;
        } else {
            EXPECT_TRUE(row.startsWith(port + QStringLiteral(": Tovrel update complete! "))) << shown;
        }
    }
    EXPECT_TRUE(lines[ports].startsWith(QStringLiteral("PORT "))) << shown;
    EXPECT_EQ(lines.constLast(), QStringLiteral("exit=") + QString::number(code)) << shown;
}

// The reason the port that is not there fails with, as the same program gives it in JSON.
QString missingPortReason(const Firmware& firmware, const QString& port)
{
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"),
                port + QLatin1Char('=') + e2e::PtyPair::missingPath(), QStringLiteral("--json")});
    const QJsonObject failed = run.waitForEvent(QStringLiteral("failed"), CliRun::kExitTimeoutMs);
    run.waitExit();
    return failed.value(QStringLiteral("reason")).toString();
}

// --- Rows that fit the terminal ---------------------------------------------------------------

class NarrowTerminal : public ::testing::TestWithParam<int> {};

// Four ports, the last failing at once with a reason longer than the terminal while the others
// go on redrawing: the screen ends with each port once and nothing left over.
TEST_P(NarrowTerminal, FourPorts_NoStaleRowNoLineOverTheWidth)
{
    const int columns = GetParam();
    Firmware firmware(30);
    auto devices = simulators(firmware, 3, {QStringLiteral("--default"), QStringLiteral("delay:20")});
    TmuxPane pane(columns, 30, updateArguments(firmware, devices, true));
    ASSERT_TRUE(pane.waitFor(QStringLiteral("exit="))) << pane.said();
    expectFinalScreen(pane.screen(), columns, 4, 3, 8, missingPortReason(firmware, QStringLiteral("ttyUSB3")));
    // On tmux's colour terminal, completed rows green and the failed one red.
    const QByteArray coloured = pane.screen(true).join(QLatin1Char('\n')).toUtf8();
    EXPECT_EQ(colourAt(coloured, "ttyUSB0: Tovrel update complete!"), "32") << pane.said();
    EXPECT_EQ(colourAt(coloured, "ttyUSB3: failed (exit 5)"), "31") << pane.said();
    for (const auto& device : devices)
        EXPECT_TRUE(everyLineOnceInOrder(*device, 30, QStringLiteral("delay:20")));
}

INSTANTIATE_TEST_SUITE_P(Columns, NarrowTerminal, ::testing::Values(40, 80),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

// At 80 columns a port named with its adapter's USB serial number and path keeps its bar, as a
// port named by itself does: what names it beside the port is shortened to what the row has room
// for; the outcome names it whole.
TEST(EightyColumns, APortNamedWithItsSerialNumberAndUsbPathKeepsItsBar)
{
    Firmware firmware(30);
    Devsim device(expecting(firmware, {QStringLiteral("--default"), QStringLiteral("delay:150")}));
    PortsFile ports({QStringLiteral("ttyUSB0=%1 serial=A1B2C3D4 usb=1-1.4").arg(device.link())});
    TmuxPane pane(80, 20, {QStringLiteral("update"), firmware.path, QStringLiteral("--port"), QStringLiteral("ttyUSB0")},
                  0, {QStringLiteral("TOVREL_PORTS_FILE=") + ports.path()});
    const QRegularExpression withBar(QStringLiteral("^ttyUSB0 \\(.*\\) \\[[#-]{24}\\] line \\d+ of 30 "));
    QString row;
    // Until a row with its bar shows, or the run has ended without one.
    pane.waitForLine(
        [&](const QString& line) {
            if (withBar.match(line).hasMatch())
                row = line;
            return !row.isEmpty() || line.startsWith(QStringLiteral("exit="));
        },
        CliRun::kExitTimeoutMs);
    EXPECT_FALSE(row.isEmpty()) << pane.said();
    EXPECT_LE(row.size(), 79) << row.toStdString();
    ASSERT_TRUE(pane.waitFor(QStringLiteral("exit=0"))) << pane.said();
    bool whole = false;
    for (const QString& line : pane.screen(false, true))
        whole = whole || line.startsWith(QStringLiteral("ttyUSB0 (serial A1B2C3D4, usb 1-1.4): Tovrel update complete! "));
    EXPECT_TRUE(whole) << pane.said();
}

// Narrowed mid-run: tmux reflows the rows already drawn onto more screen rows (and pushes as many
// off the top of the screen); the next redraw still clears them all and draws rows of the new
// width. Earlier output above the rows, as in a shell, so the rows are not what is pushed off.
TEST(ResizedTerminal, NarrowedMidRun_NoStaleRowAndRowsOfTheNewWidth)
{
    Firmware firmware(60);
    auto devices = simulators(firmware, 2, {QStringLiteral("--default"), QStringLiteral("delay:50")});
    TmuxPane pane(120, 30, updateArguments(firmware, devices, false), 6);
    ASSERT_TRUE(pane.waitFor(QStringLiteral(" lines/s "))) << pane.said();
    pane.resize(40);
    // The run still going: a progress row drawn again at the new width, its words kept, not its bar.
    ASSERT_TRUE(pane.waitForLine(
        [](const QString& line) { return line.startsWith(QStringLiteral("ttyUSB1 line ")) && line.size() <= 39; },
        5000))
        << pane.said();
    ASSERT_TRUE(pane.waitFor(QStringLiteral("exit="))) << pane.said();
    expectFinalScreen(pane.screen(), 40, 2, -1, 0);
}

// --- No escape code where the terminal takes none -----------------------------------------------

struct PlainCase {
    const char* name;
    std::optional<QString> term;
};

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

class PlainTerminal : public ::testing::TestWithParam<PlainCase> {};

// TERM=dumb, or no TERM at all: the plain lines a pipe gets, not one escape byte.
TEST_P(PlainTerminal, NoEscapeByte)
{
    const PlainCase& c = GetParam();
    Firmware firmware(20);
    auto devices = simulators(firmware, 1);
    OnPty run(updateArguments(firmware, devices, true), true, true, 60,
              environmentWith({{QStringLiteral("TERM"), c.term}, {QStringLiteral("NO_COLOR"), std::nullopt}}));
    EXPECT_EQ(run.waitExit(), 8) << run.said();
    EXPECT_FALSE(run.shown().contains(kEscape)) << run.said();
    EXPECT_TRUE(run.shown().contains("ttyUSB0: updating through ")) << run.said();
    const QByteArray lines = '\n' + run.shown();
    EXPECT_TRUE(lines.contains("\nttyUSB1: failed (exit 5): ")) << run.said();
    EXPECT_TRUE(lines.contains("\nPORT ")) << run.said();
}

INSTANTIATE_TEST_SUITE_P(Term, PlainTerminal,
                         ::testing::Values(PlainCase{"Dumb", QStringLiteral("dumb")}, PlainCase{"Unset", std::nullopt}),
                         [](const ::testing::TestParamInfo<PlainCase>& info) { return std::string(info.param.name); });

// --- Colour -------------------------------------------------------------------------------------

// A colour terminal on standard error, a pipe on standard output: the last rows green and red
// on the terminal; the table on the pipe without a code, every reason whole.
TEST(Colour, OnTheTerminalOnly_TheTableOnAPipeWhole)
{
    Firmware firmware(20);
    auto devices = simulators(firmware, 1);
    OnPty run(updateArguments(firmware, devices, true), false, true, 60,
              environmentWith({{QStringLiteral("TERM"), QStringLiteral("xterm")}, {QStringLiteral("NO_COLOR"), std::nullopt}}));
    EXPECT_EQ(run.waitExit(), 8) << run.said();
    EXPECT_EQ(colourAt(run.shown(), "ttyUSB0: Tovrel update complete! 20 lines in "), "32") << run.said();
    EXPECT_EQ(colourAt(run.shown(), "ttyUSB1: failed (exit 5): "), "31") << run.said();
    EXPECT_FALSE(run.out().contains(kEscape)) << run.said();
    const QList<QByteArray> table = run.out().split('\n');
    ASSERT_GE(table.size(), 3) << run.said();
    EXPECT_TRUE(table[2].startsWith("ttyUSB1 ")) << run.said();
    EXPECT_GT(table[2].size(), 60) << run.said();
    EXPECT_TRUE(table[2].contains(QFile::encodeName(e2e::PtyPair::missingPath()))) << run.said();
}

// NO_COLOR set: both streams on the terminal redraw and cut as before, without a colour code;
// the table cut to the terminal's width.
TEST(Colour, NoColor_NoColourCodeTableCutToTheWidth)
{
    Firmware firmware(20);
    auto devices = simulators(firmware, 1);
    OnPty run(updateArguments(firmware, devices, true), true, true, 60,
              environmentWith({{QStringLiteral("TERM"), QStringLiteral("xterm")}, {QStringLiteral("NO_COLOR"), QStringLiteral("1")}}));
    EXPECT_EQ(run.waitExit(), 8) << run.said();
    EXPECT_TRUE(run.shown().contains("\x1b[J")) << run.said();
    EXPECT_FALSE(QString::fromUtf8(run.shown()).contains(kColourCode)) << run.said();
    const qsizetype table = run.shown().indexOf("PORT ");
    ASSERT_GE(table, 0) << run.said();
    const QList<QByteArray> rows = run.shown().mid(table).split('\n');
    ASSERT_GE(rows.size(), 3) << run.said();
    EXPECT_TRUE(rows[2].startsWith("ttyUSB1 ")) << run.said();
    EXPECT_EQ(rows[2].size(), 59) << run.said();
}

// --- The summary table --------------------------------------------------------------------------

struct TableCase {
    const char* name;
    int columns;   // the terminal standard output is on; 0: a pipe
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class SummaryTable : public ::testing::TestWithParam<TableCase> {};

// A port named with its adapter's serial number and USB path beside one named by itself: on every
// row each column begins where its heading does (a name too long for its column has a line to
// itself, the rest of its row below it, in the columns), every name whole, no line over the
// terminal's width.
TEST_P(SummaryTable, ColumnsInLineHoweverLongTheNames)
{
    const TableCase& c = GetParam();
    Firmware firmware(5);
    Devsim first(expecting(firmware));
    Devsim second(expecting(firmware));
    const QString longName = QStringLiteral("ttyUSB0 (serial A1B2C3D4E5F6, usb 1-1.4.2)");
    PortsFile ports({QStringLiteral("ttyUSB0=%1 serial=A1B2C3D4E5F6 usb=1-1.4.2").arg(first.link()),
                     QStringLiteral("ttyACM1=%1").arg(second.link())});
    const QStringList arguments{QStringLiteral("update"), firmware.path,     QStringLiteral("--port"),
                                QStringLiteral("ttyUSB0"), QStringLiteral("--port"), QStringLiteral("ttyACM1"),
                                QStringLiteral("-q")};
    QByteArray table;
    std::string said;
    if (c.columns == 0) {
        CliRun run(arguments, CliRun::Setup{std::nullopt, ports.environment(), QString(), QString()});
        ASSERT_EQ(run.waitExit(), 0) << run.said();
        table = run.out();
        said = run.said();
    } else {
        OnPty run(arguments, true, false, c.columns,
                  ports.environment(environmentWith({{QStringLiteral("TERM"), QStringLiteral("dumb")},
                                                     {QStringLiteral("NO_COLOR"), QStringLiteral("1")}})));
        ASSERT_EQ(run.waitExit(), 0) << run.said();
        table = run.shown();
        said = run.said();
    }
    QStringList lines = QString::fromUtf8(table).remove(QLatin1Char('\r')).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.takeLast(), QString()) << said;
    ASSERT_FALSE(lines.isEmpty()) << said;
    const QString heading = lines.takeFirst();
    ASSERT_TRUE(heading.startsWith(QStringLiteral("PORT "))) << said;
    const qsizetype linesAt = heading.indexOf(QStringLiteral("LINES"));
    const qsizetype resultAt = heading.indexOf(QStringLiteral("RESULT"));
    ASSERT_GT(linesAt, 0) << said;
    QStringList names;
    QString alone;   // a name that had its line to itself
    for (const QString& line : lines) {
        if (c.columns > 0) {
            EXPECT_LE(line.size(), c.columns - 1) << said;
        }
        const bool counts = QRegularExpression(QStringLiteral("^5/5 ")).match(line.mid(linesAt)).hasMatch();
        if (!counts) {
            EXPECT_TRUE(alone.isEmpty()) << said;
            alone = line;
            continue;
        }
        EXPECT_EQ(line.mid(resultAt), QStringLiteral("complete")) << said;
        const QString name = line.left(linesAt).trimmed();
        names << (name.isEmpty() ? alone : name);
        alone.clear();
    }
    EXPECT_EQ(names.join(QStringLiteral(" | ")).toStdString(), (longName + QStringLiteral(" | ttyACM1")).toStdString())
        << said;
}

INSTANTIATE_TEST_SUITE_P(Widths, SummaryTable,
                         ::testing::Values(TableCase{"Pipe", 0}, TableCase{"Columns80", 80}, TableCase{"Columns60", 60}),
                         [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// --- The outcome of one port --------------------------------------------------------------------

struct OutcomeCase {
    const char* name;
    bool outOnTerminal;
    bool errOnTerminal;
    const char* term;
    int onOut;       // times the outcome is on standard output (a pipe) or the terminal
    int onErr;       // times on standard error (a pipe)
    const char* colour;   // its colour where it is on the terminal
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class OnePortOutcome : public ::testing::TestWithParam<OutcomeCase> {};

// A port that fails at once: its outcome on standard output as a completion's is, once where
// both streams reach the same terminal, red where standard output is a colour terminal.
TEST_P(OnePortOutcome, FailureOnStandardOutput)
{
    const OutcomeCase& c = GetParam();
    Firmware firmware;
    OnPty run(updateArguments(firmware, {}, true), c.outOnTerminal, c.errOnTerminal, 200,
              environmentWith({{QStringLiteral("TERM"), QString::fromLatin1(c.term)}, {QStringLiteral("NO_COLOR"), std::nullopt}}));
    EXPECT_EQ(run.waitExit(), 5) << run.said();
    const QByteArray outcome = "ttyUSB0: failed (exit 5): could not open ";
    const QByteArray out = c.outOnTerminal ? run.shown() : run.out();
    EXPECT_EQ(out.count(outcome), c.onOut) << run.said();
    EXPECT_TRUE(withoutColour(out).endsWith("plug the device in\n") || c.onOut == 0) << run.said();
    EXPECT_EQ(run.err().count(outcome), c.onErr) << run.said();
    if (c.outOnTerminal) {
        EXPECT_EQ(colourAt(out, outcome), c.colour) << run.said();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, OnePortOutcome,
    ::testing::Values(OutcomeCase{"Pipes", false, false, "xterm", 1, 1, ""},
                      OutcomeCase{"OutputOnColourTerminal", true, false, "xterm", 1, 1, "31"},
                      OutcomeCase{"BothOnOneTerminal", true, true, "xterm", 1, 0, "31"},
                      OutcomeCase{"BothOnOneDumbTerminal", true, true, "dumb", 1, 0, ""}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// 2>&1 into one pipe: said once.
TEST(OnePortOutcomeShared, OneFileForBothStreams_SaidOnce)
{
    Firmware firmware;
    CliRun run(updateArguments(firmware, {}, true),
               CliRun::Setup{{}, {}, {}, QStringLiteral("exec \"$0\" \"$@\" 2>&1")});
    EXPECT_EQ(run.waitExit(), 5) << run.said();
    EXPECT_EQ(run.out().count("ttyUSB0: failed (exit 5): could not open "), 1) << run.said();
}

// --- Quiet ----------------------------------------------------------------------------------------

// -q: the summary alone on standard output, nothing on standard error; one port: the outcome
// alone, even on a terminal that would show the progress.
TEST(Quiet, OnlyTheSummaryOrTheOutcome)
{
    Firmware firmware(20);
    auto devices = simulators(firmware, 1);
    {
        QStringList arguments = updateArguments(firmware, devices, true);
        arguments << QStringLiteral("--quiet");
        CliRun run(arguments);
        EXPECT_EQ(run.waitExit(), 8) << run.said();
        EXPECT_TRUE(run.err().isEmpty()) << run.said();
        const QList<QByteArray> lines = run.out().split('\n');
        ASSERT_EQ(lines.size(), 4) << run.said();
        EXPECT_TRUE(lines[0].startsWith("PORT ")) << run.said();
        EXPECT_TRUE(lines[1].startsWith("ttyUSB0 ") && lines[1].endsWith(" complete")) << run.said();
        EXPECT_TRUE(lines[2].startsWith("ttyUSB1 ") && lines[2].contains(" failed (exit 5): ")) << run.said();
        EXPECT_TRUE(lines[3].isEmpty()) << run.said();
    }
    QStringList arguments = updateArguments(firmware, devices, false);
    arguments << QStringLiteral("-q");
    OnPty run(arguments, true, true, 80,
              environmentWith({{QStringLiteral("TERM"), QStringLiteral("xterm")}, {QStringLiteral("NO_COLOR"), QStringLiteral("1")}}));
    EXPECT_EQ(run.waitExit(), 0) << run.said();
    EXPECT_TRUE(run.shown().startsWith("ttyUSB0: Tovrel update complete! 20 lines in ")) << run.said();
    EXPECT_EQ(run.shown().count('\n'), 1) << run.said();
    EXPECT_TRUE(run.shown().endsWith(" s\n")) << run.said();
}

// --quiet is for a person and --json for a program; 'ports' has no progress to leave out.
TEST(Quiet, WithJsonOrPorts_BadUsage)
{
    Firmware firmware;
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("update"), firmware.path, QStringLiteral("-q"), QStringLiteral("--json")},
          QStringList{QStringLiteral("ports"), QStringLiteral("--quiet")}}) {
        CliRun run(arguments);
        EXPECT_EQ(run.waitExit(), 2) << run.said();
        EXPECT_TRUE(run.err().contains("quiet") || run.err().contains("'ports' takes only")) << run.said();
    }
}

// --- A line sent again ----------------------------------------------------------------------------

struct ResendCase {
    const char* name;
    QStringList device;
    bool onTerminal;
    const char* says;
};

void PrintTo(const ResendCase& c, std::ostream* os) { *os << c.name; }

class ResendShown : public ::testing::TestWithParam<ResendCase> {};

// A line refused, or lost on the way: the progress says it is being sent again, and why,
// instead of a rate of nothing.
TEST_P(ResendShown, ProgressSaysResendingAndWhy)
{
    const ResendCase& c = GetParam();
    Firmware firmware(10);
    std::vector<std::unique_ptr<Devsim>> devices;
    devices.push_back(std::make_unique<Devsim>(expecting(firmware, c.device)));
    OnPty run(updateArguments(firmware, devices, false), false, c.onTerminal, 100,
              environmentWith({{QStringLiteral("TERM"), QStringLiteral("xterm")}}));
    EXPECT_EQ(run.waitExit(), 0) << run.said();
    const QByteArray progress = c.onTerminal ? run.shown() : run.err();
    EXPECT_TRUE(progress.contains(c.says)) << run.said();
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ResendShown,
    ::testing::Values(ResendCase{"RefusedOnATerminal", {QStringLiteral("--refuse-line"), QStringLiteral("1")}, true,
                                 "ttyUSB0 [------------------------] line 1 of 10, resending (refused)"},
                      ResendCase{"LostOnAPipe", {QStringLiteral("--lose-line"), QStringLiteral("1")}, false,
                                 "ttyUSB0: line 1 of 10, resending (no answer)\n"}),
    [](const ::testing::TestParamInfo<ResendCase>& info) { return std::string(info.param.name); });

// Every help page read in an 80-column tmux: each line shows on one screen row as printed,
// none broken mid-word onto the next.
class HelpInTmux : public ::testing::TestWithParam<QStringList> {};

TEST_P(HelpInTmux, EveryLineFitsEightyColumns)
{
    const QStringList arguments = GetParam();
    const tovrel::test::ToolRun printed =
        tovrel::test::runTool(QStringLiteral(TOVREL_UTILITY_PATH), arguments, tovrel::test::withoutDisplay());
    ASSERT_EQ(printed.exitCode, 0) << printed.err.toStdString();
    QStringList lines = QString::fromUtf8(printed.out).split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    ASSERT_GT(lines.size(), 5);

    TmuxPane pane(80, static_cast<int>(lines.size()) + 5, arguments);
    ASSERT_TRUE(pane.waitFor(QStringLiteral("exit=0"))) << pane.said();
    QStringList shown = pane.screen();
    ASSERT_FALSE(shown.isEmpty());
    shown.removeLast();   // exit=0
    for (QString& line : lines)
        line = line.trimmed();
    for (QString& line : shown)
        line = line.trimmed();
    EXPECT_EQ(shown, lines) << pane.said();
}

INSTANTIATE_TEST_SUITE_P(
    Pages, HelpInTmux,
    ::testing::Values(QStringList{QStringLiteral("--help")},
                      QStringList{QStringLiteral("update"), QStringLiteral("--help")},
                      QStringList{QStringLiteral("ports"), QStringLiteral("--help")},
                      QStringList{QStringLiteral("check"), QStringLiteral("--help")},
                      QStringList{QStringLiteral("station"), QStringLiteral("--help")}),
    [](const ::testing::TestParamInfo<QStringList>& info) {
        return info.param.size() == 1 ? std::string("Overview") : info.param.constFirst().toStdString();
    });


// --- A station ---------------------------------------------------------------------------

// A station at 80 columns: a row for the device being updated (its name, USB path and socket, line
// N of M) below the lines said for good; a failure's line kept whole, wrapped, not cut; no row
// left once Ctrl-C has ended it with the tally.
TEST(StationTerminal, RowPerDeviceUpdatingBelowItsFinishedLines)
{
    constexpr int kColumns = 80;
    constexpr int kLines = 30;
    Firmware firmware(kLines);
    Devsim slow(expecting(firmware, {QStringLiteral("--default"), QStringLiteral("delay:300")}));
    Devsim silent({QStringLiteral("--default"), QStringLiteral("silent")});
    PortsFile ports({QStringLiteral("ttyUSB0=%1 serial=LOOP1 usb=1-1.4").arg(slow.link()),
                     QStringLiteral("ttyUSB1=%1 serial=MUTE2 usb=1-1.5").arg(silent.link())});
    TmuxPane pane(kColumns, 30,
                  {QStringLiteral("station"), firmware.path, QStringLiteral("--timeout"), QStringLiteral("3"),
                   QStringLiteral("--label"), QStringLiteral("usb:1-1.4=fixture4")},
                  0, {QStringLiteral("TOVREL_PORTS_FILE=") + ports.path()});
    // Its bar left out at 80 columns, its words kept.
    const QString row = QStringLiteral("LOOP1 (ttyUSB0, usb 1-1.4, fixture4) line ");
    const QString failed = QStringLiteral("MUTE2 (ttyUSB1, usb 1-1.5): failed (exit 6): ");
    // The silent one has failed while the slow one still runs: its row is below that line.
    bool below = false;
    const QDeadlineTimer deadline(CliRun::kExitTimeoutMs);
    while (!below && !deadline.hasExpired()) {
        const QStringList shown = pane.screen();
        qsizetype failedAt = -1, rowAt = -1;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (shown[i].startsWith(failed))
                failedAt = i;
            if (shown[i].startsWith(row) && shown[i].contains(QStringLiteral(" of 30 ")))
                rowAt = i;
        }
        below = failedAt >= 0 && rowAt > failedAt;
        if (!below)
            QThread::msleep(50);
    }
    ASSERT_TRUE(below) << pane.said();
    ASSERT_TRUE(pane.waitFor(QStringLiteral("LOOP1 (ttyUSB0, usb 1-1.4, fixture4): Tovrel update complete! 30 lines")))
        << pane.said();
    pane.keys(QStringLiteral("C-c"));
    ASSERT_TRUE(pane.waitFor(QStringLiteral("exit=8"))) << pane.said();

    const QStringList shown = pane.screen();
    for (const QString& line : shown) {
        EXPECT_FALSE(line.startsWith(row)) << "a row left over\n" << pane.said();
        EXPECT_LE(line.size(), kColumns) << pane.said();
    }
    // Wrapped by the terminal: one line longer than the pane, the whole reason to its end.
    bool whole = false;
    for (const QString& line : pane.screen(false, true)) {
        if (line.startsWith(failed))
            whole = line.size() > kColumns && !line.endsWith(QLatin1Char(' '));
    }
    EXPECT_TRUE(whole) << pane.said();
    EXPECT_TRUE(pane.waitFor(QStringLiteral("tally: 2 devices, 1 completed, 1 failed, 0 passed over (2 updates)")))
        << pane.said();
    EXPECT_TRUE(everyLineOnceInOrder(slow, kLines, QStringLiteral("delay:300")));
}

} // namespace
} // namespace tovrel::cli_test
