// The terminal width of one character where the C library has no wcwidth (Windows): the widths
// are Unicode's East Asian Width table's, written out here by hand at the edges of its ranges.
#include "cli/CharacterWidth.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tovrel::testing {
namespace {

// Checks cli::characterWidth against a table of code points and the column counts expected for
// them. Each case becomes its own test, which makes one call and one comparison and shares no
// state with the others, so a failure points at a single code point. Many cases stand in pairs
// across a range's edge, so a range that starts or ends one code point off fails on one side.
struct WidthCase {
    char32_t code;
    // Control characters expect -1, characters that take no column 0, wide ones 2.
    int columns;
    const char* what;
};

// Has to stay in WidthCase's namespace, where GoogleTest finds it by argument-dependent lookup.
void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.what; }

class CharacterWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(CharacterWidth, IsTheColumnsATerminalGivesIt)
{
    EXPECT_EQ(cli::characterWidth(GetParam().code), GetParam().columns);
}

// U+115F expects 2 and its neighbour U+1160 expects 0, so both sides of that edge are pinned. The
// labels become test names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, CharacterWidth,
    ::testing::Values(WidthCase{U'a', 1, "Ascii"}, WidthCase{0x00E9, 1, "LatinAccented"},
                      WidthCase{0x0007, -1, "Bell"}, WidthCase{0x007F, -1, "Delete"},
                      WidthCase{0x0085, -1, "NextLineC1"}, WidthCase{0x00A0, 1, "NoBreakSpace"},
                      WidthCase{0x10FF, 1, "BeforeHangulJamo"}, WidthCase{0x1100, 2, "HangulJamoFirst"},
                      WidthCase{0x115F, 2, "HangulJamoLeadLast"}, WidthCase{0x1160, 0, "HangulJamoVowel"},
                      WidthCase{0x11FF, 0, "HangulJamoFinalLast"}, WidthCase{0x200B, 0, "ZeroWidthSpace"},
                      WidthCase{0x200D, 0, "ZeroWidthJoiner"}, WidthCase{0x2010, 1, "Hyphen"},
                      WidthCase{0x231A, 2, "Watch"}, WidthCase{0x2E7F, 1, "BeforeCjkRadicals"},
                      WidthCase{0x2E80, 2, "CjkRadicalsFirst"}, WidthCase{0x303E, 2, "IdeographicVariation"},
                      WidthCase{0x303F, 1, "HalfFillSpace"}, WidthCase{0x3041, 2, "HiraganaFirst"},
                      WidthCase{0x4E2D, 2, "CjkIdeograph"}, WidthCase{0xAC00, 2, "HangulSyllableFirst"},
                      WidthCase{0xD7A3, 2, "HangulSyllableLast"}, WidthCase{0xD7A4, 1, "AfterHangulSyllables"},
                      WidthCase{0xFEFF, 0, "ByteOrderMark"}, WidthCase{0xFF21, 2, "FullwidthA"},
                      WidthCase{0xFF61, 1, "HalfwidthFullStop"}, WidthCase{0xFFE6, 2, "FullwidthWon"},
                      WidthCase{0x1F600, 2, "Emoji"}, WidthCase{0x1F650, 1, "OrnamentalDingbat"},
                      WidthCase{0x20000, 2, "CjkExtensionB"}, WidthCase{0x3FFFD, 2, "PlaneThreeLast"},
                      WidthCase{0xE0001, 0, "LanguageTag"}, WidthCase{0xE0080, 1, "AfterTags"}),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
} // namespace tovrel::testing
