#include "cli/StationRows.h"

#include "cli/Output.h"
#include "cli/Terminal.h"

#include <algorithm>

namespace tovrel::cli {

namespace {

constexpr qint64 kRedrawMs = 100;

} // namespace

StationRows::StationRows(const HumanDisplay& display, Output& out, Output& err)
    : m_display(display), m_out(out), m_err(err)
{
}

StationRows::~StationRows()
{
    clear();
}

StationRows::Row* StationRows::row(const QString& key)
{
    for (Row& r : m_rows) {
        if (r.key == key)
            return &r;
    }
    return nullptr;
}

void StationRows::started(const QString& key, const QString& name, int lines)
{
    Row* r = row(key);
    if (!r) {
        m_rows.push_back(Row{key, name, RowProgress()});
        r = &m_rows.back();
    }
    r->name = name;
    r->progress = RowProgress();
    r->progress.lines = lines;
    redraw(true);
}

void StationRows::progress(const QString& key, int line, int lines, double seconds)
{
    Row* r = row(key);
    if (!r)
        return;
    r->progress.accepted(line, lines, seconds);
    redraw(false);
}

void StationRows::resend(const QString& key, int line, const QString& cause)
{
    Row* r = row(key);
    if (!r)
        return;
    r->progress.resending(line, cause);
    redraw(false);
}

void StationRows::remove(const QString& key)
{
    const auto before = m_rows.size();
    m_rows.erase(std::remove_if(m_rows.begin(), m_rows.end(), [&key](const Row& r) { return r.key == key; }),
                 m_rows.end());
    if (m_rows.size() != before)
        redraw(true);
}

QByteArray StationRows::eraseText() const
{
    if (m_drawn == 0)
        return QByteArray();
    return "\x1b[" + QByteArray::number(m_drawn) + "A\r\x1b[J";
}

QByteArray StationRows::rowsText() const
{
    // Read at every redraw: a resized terminal gets rows of its new width from the next one on.
    // One column short, so a row never wraps.
    const int width = m_display.err.columns() - 1;
    QByteArray text;
    for (const Row& r : m_rows) {
        // A terminal too narrow for the whole row keeps the words, not the bar.
        QString shown = progressRowText(r.name, r.progress, true);
        if (width > 0 && displayColumns(shown) > width)
            shown = progressRowText(r.name, r.progress, false);
        text += "\r\x1b[K" + cutToColumns(shown, width).toLocal8Bit() + '\n';
    }
    return text;
}

void StationRows::redraw(bool force)
{
    if (!draws())
        return;
    const qint64 now = m_clock.elapsed();
    if (!force && now - m_lastDrawMs < kRedrawMs)
        return;
    // A redraw left out while the terminal is paused is never counted as drawn.
    if (!m_err.write(eraseText() + rowsText(), !force))
        return;
    m_lastDrawMs = now;
    m_drawn = static_cast<int>(m_rows.size());
}

void StationRows::say(const QString& line, bool toOut, Shade shade)
{
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    if (!draws()) {
        const bool colour = toOut && m_display.out.colour && shade != Shade::None;
        (toOut ? m_out : m_err).write(colour ? coloured(bytes.chopped(1), shade == Shade::Completed) + '\n' : bytes);
        return;
    }
    if (!toOut) {
        m_err.write(eraseText() + bytes + rowsText());
        m_drawn = static_cast<int>(m_rows.size());
        return;
    }
    const bool sameScreen = m_display.shared;
    if (sameScreen) {
        // The rows go before the line takes their place, and come back below it. Two outputs
        // write from threads of their own: whatever the rows' one still holds goes out first.
        if (m_drawn > 0)
            m_err.write(eraseText());
        m_drawn = 0;
        m_err.flush();
    }
    m_out.write(m_display.out.colour && shade != Shade::None
                    ? coloured(bytes.chopped(1), shade == Shade::Completed) + '\n'
                    : bytes);
    if (sameScreen) {
        m_out.flush();
        redraw(true);
    }
}

void StationRows::clear()
{
    if (!draws() || m_drawn == 0)
        return;
    m_err.write(eraseText());
    m_err.flush();
    m_drawn = 0;
    m_rows.clear();
}

} // namespace tovrel::cli
