#pragma once

namespace tovrel::cli {

// The columns a terminal gives one character, from Unicode's East Asian Width (wide and
// fullwidth: two) and its zero-width format characters (none); -1 for a control character. For
// systems whose C library has no wcwidth (Windows); combining marks are judged by the caller.
int characterWidth(char32_t code);

} // namespace tovrel::cli
