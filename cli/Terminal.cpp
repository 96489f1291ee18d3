#include "cli/Terminal.h"

#include <algorithm>

#include <QVector>

#include <cwchar>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrel::cli {

namespace {

// A terminal that reports no size (a bare pseudo-terminal) is taken for the classic width.
constexpr int kUnknownWidthColumns = 80;

int columnsOf(char32_t code)
{
    if (QChar::category(code) == QChar::Mark_NonSpacing || QChar::category(code) == QChar::Mark_Enclosing)
        return 0;
    const int width = ::wcwidth(static_cast<wchar_t>(code));
    // Names and reasons are shown printable, so what wcwidth does not know is a character of its own.
    return width < 0 ? 1 : width;
}

} // namespace

int Screen::columns() const
{
    if (!terminal)
        return 0;
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kUnknownWidthColumns;
}

Screen screenOf(int fd)
{
    Screen screen;
    screen.fd = fd;
    screen.terminal = ::isatty(fd) == 1;
    const QByteArray term = qgetenv("TERM");
    screen.escapes = screen.terminal && !term.isEmpty() && term != "dumb";
    screen.colour = screen.escapes && qgetenv("NO_COLOR").isEmpty();
    return screen;
}

bool sameDestination(int first, int second)
{
    struct stat a {};
    struct stat b {};
    if (::fstat(first, &a) != 0 || ::fstat(second, &b) != 0)
        return false;
    // A terminal opened twice is two files of one device.
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode))
        return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int displayColumns(const QString& text)
{
    int columns = 0;
    for (const char32_t code : text.toUcs4())
        columns += columnsOf(code);
    return columns;
}

QString cutToColumns(const QString& text, int columns)
{
    if (columns <= 0)
        return text;
    QString kept;
    int used = 0;
    for (const char32_t code : text.toUcs4()) {
        const int width = columnsOf(code);
        if (used + width > columns)
            break;
        used += width;
        kept += QString::fromUcs4(&code, 1);
    }
    return kept;
}

QStringList wrapToColumns(const QString& text, int columns, int indent)
{
    if (columns <= 0 || displayColumns(text) <= columns)
        return {text};
    indent = std::min(indent, columns / 2);
    QStringList lines;
    QString rest = text;
    while (!rest.isEmpty()) {
        const QString lead = lines.isEmpty() ? QString() : QString(indent, QLatin1Char(' '));
        const int room = columns - indent * (lines.isEmpty() ? 0 : 1);
        if (displayColumns(rest) <= room) {
            lines << lead + rest;
            break;
        }
        QString piece = cutToColumns(rest, room);
        // Back to the last space within it, so a word stays whole where it fits on a line.
        const qsizetype space = piece.lastIndexOf(QLatin1Char(' '));
        if (space > 0 && rest.at(piece.size()) != QLatin1Char(' '))
            piece.truncate(space);
        lines << lead + piece;
        rest = rest.mid(piece.size());
        while (rest.startsWith(QLatin1Char(' ')))
            rest.remove(0, 1);
    }
    return lines;
}

QByteArray coloured(const QByteArray& text, bool completed)
{
    return (completed ? QByteArray("\x1b[32m") : QByteArray("\x1b[31m")) + text + "\x1b[0m";
}

} // namespace tovrel::cli
