#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tovrel::cli {

// One of the standard streams as a person sees it: whether it is a terminal, whether that terminal
// takes escape codes (TERM set and not "dumb") and whether it shows colour (no NO_COLOR).
struct Screen {
    int fd = -1;
    bool terminal = false;
    bool escapes = false;
    bool colour = false;
    // Its width in columns, read now: a resize counts from the next call. 0 when not a terminal.
    int columns() const;
};

Screen screenOf(int fd);

// Whether two descriptors reach the same terminal or file (2>&1): what is said on one is seen on both.
bool sameDestination(int first, int second);

// The columns `text` takes on a terminal (a wide character two, a combining mark none).
int displayColumns(const QString& text);
// `text` cut to at most `columns` columns; 0 or less keeps it whole.
QString cutToColumns(const QString& text, int columns);

// `text` as lines of at most `columns` columns, broken between words where it can be; each line
// after the first begins with `indent` spaces. 0 or less keeps it one line.
QStringList wrapToColumns(const QString& text, int columns, int indent = 2);

// `text` in green (completed) or red (failed); the codes take no column.
QByteArray coloured(const QByteArray& text, bool completed);

} // namespace tovrel::cli
