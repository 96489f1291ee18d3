#include "cli/HumanReporter.h"

#include "cli/ArgumentText.h"
#include "cli/Output.h"

#include <cmath>

#include <unistd.h>

namespace tovrel::cli {

namespace {

constexpr qint64 kTerminalRedrawMs = 100;
constexpr qint64 kPlainProgressMs = 1000;
constexpr int kBarWidth = 24;

QString number(qint64 value)
{
    return QString::number(value);
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

bool stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

HumanReporter::HumanReporter(bool terminal, Output& out, Output& err) : m_terminal(terminal), m_out(out), m_err(err) {}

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

// Names and reasons are joined, never passed through arg(): a "%1" in a port's name is text.
QString HumanReporter::progressText(const Row& r) const
{
    const QString port = printable(r.port);
    if (r.ended)
        return port + QStringLiteral(": ") + r.result + (r.logProblem.isEmpty() ? QString() : QStringLiteral("; ") + r.logProblem);
    const int percent = r.lines > 0 ? r.line * 100 / r.lines : 0;
    const int filled = r.lines > 0 ? r.line * kBarWidth / r.lines : 0;
    const QString bar = QString(filled, QLatin1Char('#')) + QString(kBarWidth - filled, QLatin1Char('-'));
    // Counted from the first accepted line: the start delay is no part of the line rate.
    const double span = r.seconds - r.firstSeconds;
    const double rate = r.firstSeconds >= 0 && span > 0 ? (r.line - 1) / span : 0;
    const QString left = rate > 0 ? fixed(std::ceil((r.lines - r.line) / rate), 0) + QStringLiteral(" s left")
                                  : QStringLiteral("starting");
    return port + QStringLiteral(" [") + bar + QStringLiteral("] line ") + number(r.line) + QStringLiteral(" of ") +
           number(r.lines) + QLatin1Char(' ') + number(percent) + QStringLiteral("% ") + fixed(rate, 0) +
           QStringLiteral(" lines/s ") + left;
}

void HumanReporter::redraw(bool force)
{
    const qint64 now = m_clock.elapsed();
    if (!force && now - m_lastDrawMs < kTerminalRedrawMs)
        return;
    QByteArray text;
    if (m_drawnRows > 0)
        text += "\x1b[" + QByteArray::number(m_drawnRows) + "A";
    for (const Row& r : m_rows)
        text += "\r\x1b[K" + progressText(r).toLocal8Bit() + '\n';
    // A redraw left out while the terminal is paused is never counted as drawn.
    if (!m_err.write(text, !force))
        return;
    m_lastDrawMs = now;
    m_drawnRows = static_cast<int>(m_rows.size());
}

void HumanReporter::started(const QString& port, const QString& path, int lines, const QString&)
{
    Row& r = row(port);
    r.lines = lines;
    if (m_terminal)
        redraw(true);
    else
        m_err.write((printable(port) + QStringLiteral(": updating through ") + printable(path) + QStringLiteral(", ") +
                     number(lines) + QStringLiteral(" lines\n"))
                        .toLocal8Bit());
}

void HumanReporter::progress(const QString& port, int line, int lines, double seconds)
{
    Row& r = row(port);
    r.line = line;
    r.lines = lines;
    r.seconds = seconds;
    if (r.firstSeconds < 0)
        r.firstSeconds = seconds;
    if (m_terminal) {
        redraw(false);
        return;
    }
    const qint64 now = m_clock.elapsed();
    if (now - r.lastPlainMs < kPlainProgressMs)
        return;
    if (!m_err.write((printable(port) + QStringLiteral(": line ") + number(line) + QStringLiteral(" of ") +
                      number(lines) + QStringLiteral(" (") + number(lines > 0 ? line * 100 / lines : 0) +
                      QStringLiteral("%)\n"))
                         .toLocal8Bit(),
                     true))
        return;
    r.lastPlainMs = now;
}

void HumanReporter::resend(const QString&, int, const QString&, int)
{
    // Resends are part of the device's pacing; the log and --json record each one.
}

void HumanReporter::done(const QString& port, const Counts& counts, double seconds)
{
    const int lines = counts.accepted;
    Row& r = row(port);
    r.ended = true;
    r.completed = true;
    r.line = lines;
    r.seconds = seconds;
    r.result = QStringLiteral("Tovrel update complete! ") + number(lines) + QStringLiteral(" lines in ") +
               fixed(seconds, 1) + QStringLiteral(" s");
    if (m_terminal)
        redraw(true);
    // The outcome for whoever reads standard output; on the same terminal the redrawn line says it.
    if (m_rows.size() == 1 && !(m_terminal && ::isatty(STDOUT_FILENO) == 1))
        m_out.write(progressText(r).toLocal8Bit() + '\n');
}

void HumanReporter::failed(const QString& port, int code, const QString& reason, const Counts& counts, double seconds)
{
    // The summary counts accepted lines; the reason names the line it stopped at.
    Row& r = row(port);
    r.ended = true;
    r.line = counts.accepted;
    r.lines = counts.lines;
    r.seconds = seconds;
    r.result = QStringLiteral("failed (exit ") + number(code) + QStringLiteral("): ") + printable(reason);
    if (m_terminal)
        redraw(true);
    else
        m_err.write(progressText(r).toLocal8Bit() + '\n');
}

void HumanReporter::logFailed(const QString& port, const QString& reason)
{
    Row& r = row(port);
    r.logProblem = printable(reason);
    if (m_terminal)
        redraw(true);
    else
        m_err.write((printable(port) + QStringLiteral(": ") + r.logProblem + QLatin1Char('\n')).toLocal8Bit());
}

void HumanReporter::finish()
{
    if (m_rows.size() < 2)
        return;
    // On a shared terminal the last redraw goes before the table.
    m_err.flush();
    auto tableRow = [](const QString& port, const QString& lines, const QString& time, const QString& result) {
        return (port.leftJustified(16) + QStringLiteral("  ") + lines.leftJustified(13) + QStringLiteral("  ") +
                time.rightJustified(8) + QStringLiteral("  ") + result + QLatin1Char('\n'))
            .toLocal8Bit();
    };
    QByteArray table = tableRow(QStringLiteral("PORT"), QStringLiteral("LINES"), QStringLiteral("TIME"),
                                QStringLiteral("RESULT"));
    for (const Row& r : m_rows) {
        QString result = !r.ended ? QStringLiteral("no outcome") : r.completed ? QStringLiteral("complete") : r.result;
        if (!r.logProblem.isEmpty())
            result += QStringLiteral("; ") + r.logProblem;
        table += tableRow(printable(r.port), number(r.line) + QLatin1Char('/') + number(r.lines),
                          fixed(r.seconds, 1) + QStringLiteral(" s"), result);
    }
    m_out.write(table);
}

} // namespace tovrel::cli
