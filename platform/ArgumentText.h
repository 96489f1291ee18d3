#pragma once

#include <QByteArray>
#include <QString>

namespace tovrel {

// An argument as text, every byte kept: UTF-8 decoded, and each byte that is not part of valid
// UTF-8 held as U+DC80 + (byte - 0x80), a code that UTF-8 itself never yields. So a file name
// such as "fw\xff.HEX" opens as the system spells it.
QString fromArgument(const QByteArray& bytes);
// The bytes fromArgument read: what the system is given to open.
QByteArray toArgument(const QString& text);

// Text given to the program (a name, a path) as it may be shown on a terminal: control
// characters and bytes that were not UTF-8 as \xHH, so a name never moves the cursor, recolours
// the screen or sets a window's title.
QString printable(const QString& text);

} // namespace tovrel
