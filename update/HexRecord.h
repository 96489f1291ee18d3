#pragma once

#include <QString>

namespace tovrel {

// What an Intel HEX file's count field counts: data bytes, or 16-bit words (INHX16, whose
// records carry twice as many data bytes as they say). One file uses one of them throughout.
enum class HexCount { Unknown, Bytes, Words };

// Whether the line starts as an Intel HEX record does: ":" first.
bool startsHexRecord(const char* data, qsizetype size);

// The UTF-8 byte order mark, as an editor may put it at the start of a file.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr qsizetype kByteOrderMarkBytes = 3;
bool startsWithByteOrderMark(const char* data, qsizetype size);

// The common case in one pass: true when the line is one valid Intel HEX record standing alone,
// with *count settled as hexRecordFault() would settle it. False says nothing of why.
bool isValidHexRecord(const char* data, qsizetype size, HexCount* count);

// Why the line is not one valid Intel HEX record standing alone, short enough for a label;
// empty when it is one. A record whose count fits one width only settles an unknown *count;
// once settled, a record of the other width is a bad count.
QString hexRecordFault(const char* data, qsizetype size, HexCount* count);

} // namespace tovrel
