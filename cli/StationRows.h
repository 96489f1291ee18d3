#pragma once

#include "cli/HumanReporter.h"

#include <QElapsedTimer>

#include <vector>

namespace tovrel::cli {

class Output;

// What a person watching a station sees: on a terminal that takes escape codes, a row for each
// device being updated, redrawn at the bottom, and the lines said for good (a device found, its
// outcome) above them, scrolling up as a day goes on. Elsewhere only those lines. A row is cut
// to the terminal's width so the rows drawn are the rows to go back over; a line said for good
// is never cut: the terminal wraps it.
class StationRows {
public:
    StationRows(const HumanDisplay& display, Output& out, Output& err);
    ~StationRows();
    StationRows(const StationRows&) = delete;
    StationRows& operator=(const StationRows&) = delete;

    // `key` is the device; `name` is what its row begins with (printable already).
    void started(const QString& key, const QString& name, int lines);
    void progress(const QString& key, int line, int lines, double seconds);
    void resend(const QString& key, int line, const QString& cause);
    // Its row goes (its outcome is said next).
    void remove(const QString& key);
    enum class Shade { None, Completed, Failed };
    // `line` (without its line end) for good: on standard output, else standard error; on a
    // colour terminal an outcome is green or red.
    void say(const QString& line, bool toOut, Shade shade = Shade::None);
    // The rows go for good: what follows is written below what was said.
    void clear();

private:
    struct Row {
        QString key;
        QString name;
        RowProgress progress;
    };
    Row* row(const QString& key);
    bool draws() const { return m_display.err.escapes; }
    QByteArray rowsText() const;
    QByteArray eraseText() const;
    void redraw(bool force);

    HumanDisplay m_display;
    Output& m_out;
    Output& m_err;
    std::vector<Row> m_rows;
    // Rows on the screen; the cursor waits below them.
    int m_drawn = 0;
    qint64 m_lastDrawMs = -1000000;
    QElapsedTimer m_clock = [] { QElapsedTimer t; t.start(); return t; }();
};

} // namespace tovrel::cli
