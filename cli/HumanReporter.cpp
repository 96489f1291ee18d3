#include "cli/HumanReporter.h"

#include "cli/ArgumentText.h"
#include "cli/Output.h"
#include "cli/StationRows.h"

#include <QStringList>

#include <algorithm>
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

QByteArray cursorUp(int rows)
{
    return "\x1b[" + QByteArray::number(rows) + 'A';
}

// The engine's cause of a resend in a person's words.
QString resendWords(const QString& cause)
{
    if (cause == QLatin1String("silence"))
        return QStringLiteral("no answer");
    return printable(cause);
}

} // namespace

HumanDisplay HumanDisplay::ofStandardStreams(bool quiet)
{
    HumanDisplay display;
    display.out = screenOf(STDOUT_FILENO);
    display.err = screenOf(STDERR_FILENO);
    display.shared = sameDestination(STDOUT_FILENO, STDERR_FILENO);
    display.quiet = quiet;
    return display;
}

HumanReporter::HumanReporter(const HumanDisplay& display, Output& out, Output& err)
    : m_display(display), m_out(out), m_err(err)
{
}

HumanReporter::~HumanReporter()
{
    leaveRows();
}

void HumanReporter::leaveRows()
{
    // A run that ends before every port has (an internal error): what follows goes below the rows.
    if (!m_cursorAtTop)
        return;
    m_err.write("\x1b[" + QByteArray::number(m_drawnRows) + "B\r");
    m_cursorAtTop = false;
}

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

bool HumanReporter::everyRowEnded() const
{
    for (const Row& r : m_rows) {
        if (!r.ended)
            return false;
    }
    return true;
}

void RowProgress::accepted(int acceptedLine, int allLines, double at)
{
    line = acceptedLine;
    lines = allLines;
    seconds = at;
    resendLine = 0;
    if (firstSeconds < 0)
        firstSeconds = at;
}

void RowProgress::resending(int again, const QString& cause)
{
    resendLine = again;
    resendCause = cause;
}

// Names and reasons are joined, never passed through arg(): a "%1" in a port's name is text.
QString progressRowText(const QString& port, const RowProgress& r, bool withBar)
{
    const int filled = r.lines > 0 ? r.line * kBarWidth / r.lines : 0;
    const QString bar = withBar ? QStringLiteral(" [") + QString(filled, QLatin1Char('#')) +
                                      QString(kBarWidth - filled, QLatin1Char('-')) + QLatin1Char(']')
                                : QString();
    if (r.resendLine > 0)
        return port + bar + QStringLiteral(" line ") + number(r.resendLine) +
               QStringLiteral(" of ") + number(r.lines) + QStringLiteral(", resending (") + resendWords(r.resendCause) +
               QLatin1Char(')');
    const int percent = r.lines > 0 ? r.line * 100 / r.lines : 0;
    // Counted from the first accepted line: the start delay is no part of the line rate.
    const double span = r.seconds - r.firstSeconds;
    const double rate = r.firstSeconds >= 0 && span > 0 ? (r.line - 1) / span : 0;
    const QString left = rate > 0 ? fixed(std::ceil((r.lines - r.line) / rate), 0) + QStringLiteral(" s left")
                                  : QStringLiteral("starting");
    return port + bar + QStringLiteral(" line ") + number(r.line) + QStringLiteral(" of ") +
           number(r.lines) + QLatin1Char(' ') + number(percent) + QStringLiteral("% ") + fixed(rate, 0) +
           QStringLiteral(" lines/s ") + left;
}

void HumanReporter::place(const SerialPort& port)
{
    QStringList known;
    if (!port.serialNumber.isEmpty())
        known << QStringLiteral("serial ") + printable(port.serialNumber);
    if (!port.usbPath.isEmpty())
        known << QStringLiteral("usb ") + printable(port.usbPath);
    row(port.Name).place = known.join(QStringLiteral(", "));
}

QString HumanReporter::shown(const Row& r) const
{
    return printable(r.port) + (r.place.isEmpty() ? QString() : QStringLiteral(" (") + r.place + QLatin1Char(')'));
}

QString HumanReporter::progressText(const Row& r, bool withBar) const
{
    const QString port = shown(r);
    if (r.ended)
        return port + QStringLiteral(": ") + r.result + (r.logProblem.isEmpty() ? QString() : QStringLiteral("; ") + r.logProblem);
    return progressRowText(port, r.progress, withBar);
}

// What names the device beside the port gives way first, cut short ("ttyUSB0 (serial A1...)")
// or left out, so the bar still shows as it does for a port named by itself.
QString HumanReporter::fittedProgressText(const Row& r, int width) const
{
    const QString port = printable(r.port);
    const int room = width - displayColumns(progressRowText(QString(), r.progress, true));
    if (room < displayColumns(port))
        return progressText(r, false);
    const QString cut = QStringLiteral("...)");
    const int keep = room - displayColumns(port + QStringLiteral(" (") + cut);
    QString place = keep > 0 ? cutToColumns(r.place, keep).trimmed() : QString();
    while (place.endsWith(QLatin1Char(',')))
        place.chop(1);
    return progressRowText(place.isEmpty() ? port : port + QStringLiteral(" (") + place + cut, r.progress, true);
}

QString HumanReporter::plainProgressText(const Row& row) const
{
    const QString port = shown(row);
    const RowProgress& r = row.progress;
    if (r.resendLine > 0)
        return port + QStringLiteral(": line ") + number(r.resendLine) + QStringLiteral(" of ") + number(r.lines) +
               QStringLiteral(", resending (") + resendWords(r.resendCause) + QLatin1Char(')');
    return port + QStringLiteral(": line ") + number(r.line) + QStringLiteral(" of ") + number(r.lines) +
           QStringLiteral(" (") + number(r.lines > 0 ? r.line * 100 / r.lines : 0) + QStringLiteral("%)");
}

void HumanReporter::redraw(bool force)
{
    if (!redraws() || m_rows.empty())
        return;
    const qint64 now = m_clock.elapsed();
    if (!force && now - m_lastDrawMs < kTerminalRedrawMs)
        return;
    // Read at every redraw: a resized terminal gets rows of its new width from the next one on.
    // One column short, so a row never wraps and the rows drawn are the rows to go back over.
    const int width = m_display.err.columns() - 1;
    const bool final = everyRowEnded();
    // One port whose outcome goes to the same terminal on standard output: said there once, whole.
    const bool clearOnly = final && m_rows.size() == 1 && m_display.shared;
    QByteArray text;
    if (!m_cursorAtTop && m_drawnRows > 0)
        text += cursorUp(m_drawnRows);
    int rows = 0;
    for (size_t i = 0; !clearOnly && i < m_rows.size(); ++i) {
        const Row& r = m_rows[i];
        // A terminal too narrow for the whole row keeps the words, not the bar; an ended row's
        // reason is kept whole on as many lines as it takes (its advice is at its end).
        QString shown = progressText(r);
        if (width > 0 && displayColumns(shown) > width)
            shown = r.ended ? progressText(r, false) : fittedProgressText(r, width);
        const QStringList lines = r.ended ? wrapToColumns(shown, width) : QStringList{cutToColumns(shown, width)};
        for (const QString& piece : lines) {
            const QByteArray line = "\r\x1b[K" + piece.toLocal8Bit();
            text += (m_display.err.colour && r.ended ? coloured(line, r.completed) : line) + '\n';
            ++rows;
        }
    }
    // Then to the end of the screen: whatever is left of the rows drawn before, however many
    // screen rows a terminal that reflows on a resize made of them. Never cleared from the
    // screen's first cell, which tmux takes for a clear screen and keeps a copy of.
    if (rows == 0)
        text += "\r\x1b[K\n\x1b[J" + cursorUp(1);
    else
        text += "\x1b[J";
    // While the run goes on, the cursor waits on the first row; at the end it stays below.
    if (!final && rows > 0)
        text += cursorUp(rows);
    // A redraw left out while the terminal is paused is never counted as drawn.
    if (!m_err.write(text, !force))
        return;
    m_lastDrawMs = now;
    m_drawnRows = rows;
    m_cursorAtTop = !final && rows > 0;
}

void HumanReporter::plainProgress(Row& r)
{
    if (m_display.quiet)
        return;
    const qint64 now = m_clock.elapsed();
    if (now - r.lastPlainMs < kPlainProgressMs)
        return;
    if (!m_err.write((plainProgressText(r) + QLatin1Char('\n')).toLocal8Bit(), true))
        return;
    r.lastPlainMs = now;
}

void HumanReporter::started(const QString& port, const QString& path, int lines, const QString&)
{
    Row& r = row(port);
    r.progress.lines = lines;
    if (redraws())
        redraw(true);
    else if (!m_display.quiet)
        m_err.write((shown(r) + QStringLiteral(": updating through ") + printable(path) + QStringLiteral(", ") +
                     number(lines) + QStringLiteral(" lines\n"))
                        .toLocal8Bit());
}

void HumanReporter::progress(const QString& port, int line, int lines, double seconds)
{
    Row& r = row(port);
    r.progress.accepted(line, lines, seconds);
    if (redraws())
        redraw(false);
    else
        plainProgress(r);
}

void HumanReporter::resend(const QString& port, int line, const QString& cause, int)
{
    Row& r = row(port);
    r.progress.resending(line, cause);
    if (redraws())
        redraw(false);
    else
        plainProgress(r);
}

QString completedText(int lines, double seconds)
{
    return QStringLiteral("Tovrel update complete! ") + number(lines) + QStringLiteral(" lines in ") + fixed(seconds, 1) +
           QStringLiteral(" s");
}

QString failedText(int code, const QString& reason)
{
    return QStringLiteral("failed (exit ") + number(code) + QStringLiteral("): ") + printable(reason);
}

void HumanReporter::done(const QString& port, const Counts& counts, double seconds)
{
    const int lines = counts.accepted;
    Row& r = row(port);
    r.ended = true;
    r.completed = true;
    r.progress.line = lines;
    r.progress.seconds = seconds;
    r.result = completedText(lines, seconds);
    ended(r);
}

void HumanReporter::failed(const QString& port, int code, const QString& reason, const Counts& counts, double seconds)
{
    // The summary counts accepted lines; the reason names the line it stopped at.
    Row& r = row(port);
    r.ended = true;
    r.progress.line = counts.accepted;
    r.progress.lines = counts.lines;
    r.progress.seconds = seconds;
    r.result = failedText(code, reason);
    ended(r);
}

void HumanReporter::ended(Row& r)
{
    const bool one = m_rows.size() == 1;
    if (redraws())
        redraw(true);
    else if (!r.completed && !m_display.quiet && !(one && m_display.shared))
        m_err.write((progressText(r) + QLatin1Char('\n')).toLocal8Bit());
    if (!one)
        return;
    // The outcome for whoever reads standard output, completed or not. On the same terminal the
    // progress row has just been taken away, and must be gone before the outcome takes its place.
    if (m_display.shared)
        m_err.flush();
    const QByteArray outcome = progressText(r).toLocal8Bit();
    m_out.write((m_display.out.colour ? coloured(outcome, r.completed) : outcome) + '\n');
}

void HumanReporter::logFailed(const QString& port, const QString& reason)
{
    Row& r = row(port);
    r.logProblem = printable(reason);
    // Over the rows while they are drawn; once they are done, a line of its own below them.
    if (m_cursorAtTop)
        redraw(true);
    else
        m_err.write((shown(r) + QStringLiteral(": ") + r.logProblem + QLatin1Char('\n')).toLocal8Bit());
}

void HumanReporter::finish()
{
    if (m_rows.size() < 2)
        return;
    leaveRows();
    // On a shared terminal the last redraw goes before the table.
    m_err.flush();
    // A person's terminal gets rows of its width (the log and --json keep every reason whole); a
    // file or a pipe the whole row.
    const int width = m_display.out.columns() - 1;
    // The port column is as wide as the longest name shown (its heading's 16 at least) that still
    // leaves the result 20 columns on the terminal. A longer name has a line to itself, the rest
    // of its row below it in the columns.
    constexpr int kPortColumn = 16;
    constexpr int kResultColumns = 20;
    constexpr int kBetween = 2 + 13 + 2 + 8 + 2;   // the gaps, LINES and TIME
    int portColumn = kPortColumn;
    for (const Row& r : m_rows) {
        const int name = displayColumns(shown(r));
        if (width <= 0 || name <= width - kBetween - kResultColumns)
            portColumn = std::max(portColumn, name);
    }
    // A result too long for the terminal goes on below, under its own column, never cut.
    auto tableRow = [width, portColumn](const QString& port, const QString& lines, const QString& time,
                                        const QString& result) {
        const int name = displayColumns(port);
        const QString before =
            name > portColumn ? wrapToColumns(port, width).join(QLatin1Char('\n')) + QLatin1Char('\n') : QString();
        const QString lead = (name > portColumn ? QString(portColumn, QLatin1Char(' '))
                                                : port + QString(portColumn - name, QLatin1Char(' '))) +
                             QStringLiteral("  ") + lines.leftJustified(13) + QStringLiteral("  ") +
                             time.rightJustified(8) + QStringLiteral("  ");
        const int column = displayColumns(lead);
        if (width <= 0 || displayColumns(lead + result) <= width)
            return (before + lead + result).toLocal8Bit();
        if (width - column < kResultColumns)
            return (before + wrapToColumns(lead + result, width).join(QLatin1Char('\n'))).toLocal8Bit();
        QStringList pieces = wrapToColumns(result, width - column, 0);
        for (qsizetype i = 1; i < pieces.size(); ++i)
            pieces[i].prepend(QString(column, QLatin1Char(' ')));
        return (before + lead + pieces.join(QLatin1Char('\n'))).toLocal8Bit();
    };
    QByteArray table = tableRow(QStringLiteral("PORT"), QStringLiteral("LINES"), QStringLiteral("TIME"),
                                QStringLiteral("RESULT")) +
                       '\n';
    for (const Row& r : m_rows) {
        QString result = !r.ended ? QStringLiteral("no outcome") : r.completed ? QStringLiteral("complete") : r.result;
        if (!r.logProblem.isEmpty())
            result += QStringLiteral("; ") + r.logProblem;
        const QByteArray line = tableRow(shown(r), number(r.progress.line) + QLatin1Char('/') + number(r.progress.lines),
                                         fixed(r.progress.seconds, 1) + QStringLiteral(" s"), result);
        table += (m_display.out.colour ? coloured(line, r.ended && r.completed) : line) + '\n';
    }
    m_out.write(table);
}

HumanStationReporter::HumanStationReporter(const HumanDisplay& display, Output& out, Output& err)
    : m_out(out), m_err(err), m_rows(std::make_unique<StationRows>(display, out, err))
{
}

HumanStationReporter::~HumanStationReporter() = default;

QString HumanStationReporter::named(const StationDevice& device) const
{
    QStringList where;
    if (!device.port.serialNumber.isEmpty() || !device.port.usbPath.isEmpty())
        where << printable(device.port.Name);
    if (!device.port.usbPath.isEmpty() && !device.key.startsWith(QLatin1String("usb:")))
        where << QStringLiteral("usb ") + printable(device.port.usbPath);
    if (!device.label.isEmpty())
        where << printable(device.label);
    return printable(device.key) + (where.isEmpty() ? QString() : QStringLiteral(" (") + where.join(QStringLiteral(", ")) +
                                                                      QLatin1Char(')'));
}

void HumanStationReporter::error(const QString& text)
{
    m_err.write((QStringLiteral("tovrel-utility: ") + text + QLatin1Char('\n')).toLocal8Bit());
}

void HumanStationReporter::fileRefused(const QString& reason)
{
    error(reason);
}

void HumanStationReporter::reportRefused(const QString& problem)
{
    error(problem);
}

void HumanStationReporter::logFolderNotMade(const QString& folder)
{
    error(QStringLiteral("cannot make the log folder ") + printable(folder));
}

void HumanStationReporter::cannotStart(const QString& problem)
{
    error(problem);
}

void HumanStationReporter::began(const QString& file, int lines, const QString& sha256, bool again)
{
    m_err.write((QStringLiteral("station: ") + printable(file) + QStringLiteral(", ") + number(lines) +
                 QStringLiteral(" lines, sha256 ") + sha256 + QStringLiteral(", ") +
                 QDateTime::currentDateTime().toString(Qt::ISODate) +
                 (again ? QStringLiteral("; every device that looks like the device is updated each time it appears "
                                         "(those plugged in now too)")
                        : QStringLiteral("; every device that looks like the device is updated once as it appears "
                                         "(those plugged in now too)")) +
                 QStringLiteral("; Ctrl-C ends with a tally\n"))
                    .toLocal8Bit());
}

void HumanStationReporter::listUnread(const QString& problem)
{
    m_rows->say(QStringLiteral("tovrel-utility: ") + printable(problem), false);
}

void HumanStationReporter::found(const StationDevice& device)
{
    m_rows->say(named(device) + QStringLiteral(": found on ") + printable(device.port.Path) +
                    QStringLiteral(", updating"),
                false);
}

void HumanStationReporter::disconnected(const StationDevice& device)
{
    m_rows->say(named(device) + QStringLiteral(": disconnected"), false);
}

void HumanStationReporter::passedOver(const StationDevice& device, const QDateTime& updatedAt)
{
    m_rows->say(named(device) + QStringLiteral(": already updated at ") +
                    updatedAt.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(", passed over"),
                true);
}

void HumanStationReporter::workerSaid(const StationDevice& device, const QJsonObject& event, const QByteArray&)
{
    const QString kind = event.value(QStringLiteral("event")).toString();
    const int line = event.value(QStringLiteral("line")).toInt();
    if (kind == QLatin1String("started"))
        m_rows->started(device.key, named(device), event.value(QStringLiteral("lines")).toInt());
    else if (kind == QLatin1String("progress"))
        m_rows->progress(device.key, line, event.value(QStringLiteral("lines")).toInt(),
                         event.value(QStringLiteral("seconds")).toDouble());
    else if (kind == QLatin1String("resend"))
        m_rows->resend(device.key, line, event.value(QStringLiteral("cause")).toString());
    else if (kind == QLatin1String("log-failed"))
        m_rows->say(named(device) + QStringLiteral(": ") + printable(event.value(QStringLiteral("reason")).toString()),
                    false);
}

void HumanStationReporter::ended(const StationDevice& device, const StationOutcome& outcome)
{
    m_rows->remove(device.key);
    const QString said = outcome.completed ? completedText(outcome.counts.lines, outcome.seconds)
                                           : failedText(outcome.code, outcome.reason);
    m_rows->say(named(device) + QStringLiteral(": ") + said, true,
                outcome.completed ? StationRows::Shade::Completed : StationRows::Shade::Failed);
}

void HumanStationReporter::dayRecordLost(const QString& reason)
{
    m_rows->say(QStringLiteral("tovrel-utility: ") + printable(reason), false);
}

void HumanStationReporter::tally(const StationTally& tally)
{
    m_rows->clear();
    QString said = QStringLiteral("tally: ") + number(tally.devices) + QStringLiteral(" devices, ") +
                   number(tally.completed) + QStringLiteral(" completed, ") +
                   number(static_cast<qint64>(tally.failed.size())) + QStringLiteral(" failed, ") +
                   number(tally.passedOver) + QStringLiteral(" passed over (") + number(tally.updates) +
                   QStringLiteral(" updates)");
    // Each failed device with its last failure: the board to take off the bench, and why.
    for (const StationTally::Failure& failure : tally.failed)
        said += QStringLiteral("\n  ") + named(failure.device) + QStringLiteral(": ") +
                failedText(failure.code, failure.reason);
    m_out.write((said + QLatin1Char('\n')).toLocal8Bit());
}

} // namespace tovrel::cli
