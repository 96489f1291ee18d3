/*
 * Reports the course of updates, as JSON events for programs or as text for people. JsonReporter
 * turns each call into one line for m_output and thins out progress per port. HumanReporter keeps
 * a row for each port, changed by every event but a resend, and either redraws all rows in place
 * on a terminal or prints plain lines to standard error. Its finish comes last, since it sums up
 * the rows the earlier calls left behind.
 */
#include "cli/Reporter.h"

#include "cli/JsonLine.h"

#include <cmath>

#include <unistd.h>

namespace tovrel::cli {

namespace {

// The shortest time in milliseconds between two progress events of the same port.
constexpr qint64 kJsonProgressMs = 100;
constexpr qint64 kTerminalRedrawMs = 100;
constexpr qint64 kPlainProgressMs = 1000;
constexpr int kBarWidth = 24;

// Flushes after each write, so the text shows at once even where the stream is a pipe or a file
// and would otherwise be held in a buffer.
void out(std::FILE* stream, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// Keeps three decimals, whole milliseconds: 12.34567 becomes 12.346.
double rounded(double seconds)
{
    return std::round(seconds * 1000.0) / 1000.0;
}

} // namespace

bool stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

void JsonReporter::started(const QString& port, const QString& path, int lines)
{
    // Passed as not droppable, like every event here but progress: it comes once, and no later
    // line repeats what it says.
    m_output.write(JsonLine().add("event", "started").add("port", port).add("path", path).add("lines", lines).bytes(),
                   false);
}

void JsonReporter::progress(const QString& port, int line, int lines, double seconds)
{
    const qint64 now = m_clock.elapsed();
    // A port's first progress finds no entry and goes out. After that, calls at 60 and 100 ms from
    // the last one sent are skipped and sent in turn. The times are kept per port, so a busy port
    // does not silence another.
    auto last = m_lastProgressMs.find(port);
    if (last != m_lastProgressMs.end() && now - last->second < kJsonProgressMs)
        return;
    // Set before the write, so an event that m_output leaves out still starts a new interval.
    m_lastProgressMs[port] = now;
    const JsonLine event = JsonLine()
                               .add("event", "progress")
                               .add("port", port)
                               .add("line", line)
                               .add("lines", lines)
                               .add("seconds", rounded(seconds));
    m_output.write(event.bytes(), true);
}

void JsonReporter::resend(const QString& port, int line, const QString& cause)
{
    m_output.write(JsonLine().add("event", "resend").add("port", port).add("line", line).add("cause", cause).bytes(),
                   false);
}

void JsonReporter::done(const QString& port, int lines, double seconds)
{
    const JsonLine event =
        JsonLine().add("event", "done").add("port", port).add("lines", lines).add("seconds", rounded(seconds));
    m_output.write(event.bytes(), false);
}

void JsonReporter::failed(const QString& port, int code, const QString& reason, int line, int lines, double seconds)
{
    const JsonLine event = JsonLine()
                               .add("event", "failed")
                               .add("port", port)
                               .add("code", code)
                               .add("reason", reason)
                               .add("line", line)
                               .add("lines", lines)
                               .add("seconds", rounded(seconds));
    m_output.write(event.bytes(), false);
}

HumanReporter::HumanReporter(bool terminal) : m_terminal(terminal) {}

// Finds the port's row or appends one, so rows stand in the order in which the ports were first
// heard of, on the screen and in the final table. Each event looks its row up anew instead of
// keeping the reference.
HumanReporter::Row& HumanReporter::row(const QString& port)
{
    for (Row& r : m_rows) {
        if (r.port == port)
            return r;
    }
    Row added;
    added.port = port;
    m_rows.push_back(added);
    return m_rows.back();
}

QString HumanReporter::progressText(const Row& r) const
{
    if (r.ended)
        return QStringLiteral("%1: %2").arg(r.port, r.result);
    const int percent = r.lines > 0 ? r.line * 100 / r.lines : 0;
    const int filled = r.lines > 0 ? r.line * kBarWidth / r.lines : 0;
    const QString bar = QString(filled, QLatin1Char('#')) + QString(kBarWidth - filled, QLatin1Char('-'));
    // Counted from the first accepted line: the start delay is no part of the line rate.
    const double span = r.seconds - r.firstSeconds;
    const double rate = r.firstSeconds >= 0 && span > 0 ? (r.line - 1) / span : 0;
    const QString left = rate > 0 ? QStringLiteral("%1 s left").arg(std::ceil((r.lines - r.line) / rate))
                                  : QStringLiteral("starting");
    return QStringLiteral("%1 [%2] line %3 of %4 %5% %6 lines/s %7")
        .arg(r.port, bar)
        .arg(r.line)
        .arg(r.lines)
        .arg(percent)
        .arg(rate, 0, 'f', 0)
        .arg(left);
}

void HumanReporter::redraw(bool force)
{
    const qint64 now = m_clock.elapsed();
    // Forced draws show a start or an outcome at once. A progress draw skipped here loses nothing,
    // as the row already holds the new values and the next draw shows them.
    if (!force && now - m_lastDrawMs < kTerminalRedrawMs)
        return;
    m_lastDrawMs = now;
    QByteArray text;
    // Moves the cursor up to the first row drawn last time. Before the first draw there is nothing
    // to go back over, and terminals commonly take a count of 0 as 1.
    if (m_drawnRows > 0)
        text += "\x1b[" + QByteArray::number(m_drawnRows) + "A";
    for (const Row& r : m_rows)
        text += "\r\x1b[K" + progressText(r).toLocal8Bit() + '\n';
    // Has to equal the number of lines just written, for the next draw moves up by it. When a
    // second port joins, the cursor goes up 1, the first row is overwritten and the new one takes
    // the line below.
    m_drawnRows = static_cast<int>(m_rows.size());
    out(stderr, text);
}

void HumanReporter::started(const QString& port, const QString& path, int lines)
{
    Row& r = row(port);
    r.lines = lines;
    if (m_terminal)
        redraw(true);
    else
        out(stderr, QStringLiteral("%1: updating through %2, %3 lines\n").arg(port, path).arg(lines).toLocal8Bit());
}

void HumanReporter::progress(const QString& port, int line, int lines, double seconds)
{
    Row& r = row(port);
    r.line = line;
    r.lines = lines;
    r.seconds = seconds;
    // A negative value means no progress yet; it is set once and then stays as the start of the
    // rate's time span.
    if (r.firstSeconds < 0)
        r.firstSeconds = seconds;
    if (m_terminal) {
        redraw(false);
        return;
    }
    const qint64 now = m_clock.elapsed();
    // Plain lines are held back per row, unlike redraws, which share one time because each draws
    // all rows.
    if (now - r.lastPlainMs < kPlainProgressMs)
        return;
    r.lastPlainMs = now;
    out(stderr, QStringLiteral("%1: line %2 of %3 (%4%)\n")
                    .arg(port)
                    .arg(line)
                    .arg(lines)
                    .arg(lines > 0 ? line * 100 / lines : 0)
                    .toLocal8Bit());
}

void HumanReporter::resend(const QString&, int, const QString&)
{
    // Resends are part of the device's pacing; the log and --json record each one.
}

void HumanReporter::done(const QString& port, int lines, double seconds)
{
    Row& r = row(port);
    r.ended = true;
    // The last progress may have stopped short of the end, so the count is set to the full number
    // here.
    r.line = lines;
    r.seconds = seconds;
    // finish recognises success by the "Tovrel" this text begins with; change both together.
    r.result = QStringLiteral("Tovrel update complete! %1 lines in %2 s").arg(lines).arg(seconds, 0, 'f', 1);
    if (m_terminal)
        redraw(true);
    // The outcome for whoever reads standard output; on the same terminal the redrawn line says it.
    if (m_rows.size() == 1 && !(m_terminal && ::isatty(STDOUT_FILENO) == 1))
        out(stdout, progressText(r).toLocal8Bit() + '\n');
}

void HumanReporter::failed(const QString& port, int code, const QString& reason, int line, int lines, double seconds)
{
    // The summary counts accepted lines; the reason names the line it stopped at.
    (void)line;
    // The row's line stays at the last progress reported, which is the count the table shows.
    Row& r = row(port);
    r.ended = true;
    r.lines = lines;
    r.seconds = seconds;
    r.result = QStringLiteral("failed (exit %1): %2").arg(code).arg(reason);
    if (m_terminal)
        redraw(true);
    else
        out(stderr, progressText(r).toLocal8Bit() + '\n');
}

void HumanReporter::finish()
{
    // A single port has had its outcome printed by done or failed already; the table is for two or
    // more.
    if (m_rows.size() < 2)
        return;
    // A negative width pads on the right and a positive one on the left, so names and counts align
    // left and times align right. Longer text is not cut.
    QByteArray table = QStringLiteral("%1  %2  %3  %4\n")
                           .arg(QStringLiteral("PORT"), -16)
                           .arg(QStringLiteral("LINES"), -13)
                           .arg(QStringLiteral("TIME"), 8)
                           .arg(QStringLiteral("RESULT"))
                           .toLocal8Bit();
    for (const Row& r : m_rows) {
        // Shortens the success text, whose count and time have columns of their own; a failure
        // keeps its full reason.
        const QString result = r.result.startsWith(QLatin1String("Tovrel")) ? QStringLiteral("complete") : r.result;
        table += QStringLiteral("%1  %2  %3  %4\n")
                     .arg(r.port, -16)
                     .arg(QStringLiteral("%1/%2").arg(r.line).arg(r.lines), -13)
                     .arg(QStringLiteral("%1 s").arg(r.seconds, 0, 'f', 1), 8)
                     .arg(r.ended ? result : QStringLiteral("no outcome"))
                     .toLocal8Bit();
    }
    out(stdout, table);
}

} // namespace tovrel::cli
