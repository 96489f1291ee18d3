// Only a plausible update file is offered for sending; anything else is refused with its reason.
#include "fakes/WindowFixture.h"
#include "ui/Listbox.h"
#include "update/LineReader.h"
#include "update/RowCollector.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>

#include <functional>

namespace tovrel::testing {
namespace {

struct RefusedFile {
    const char* scenario;
    // Makes the file in the folder and returns its path.
    std::function<QString(const QString& folder)> make;
    const char* reason;
};

QString write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

QString sparse(const QString& folder)
{
    QFile file(folder + QStringLiteral("/huge.hex"));
    if (!file.open(QIODevice::WriteOnly) || !file.resize(30LL << 30))
        return QString();
    return file.fileName();
}

class Refused : public WindowFixture, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(Refused, EmptiesTheListDisablesUpdateAndNamesTheReason)
{
    Window1& w = openConnected();
    load(writeFile(QStringLiteral("good.hex"), "a\n"));
    ASSERT_TRUE(w.btnUpdate->isEnabled());
    const QString path = GetParam().make(tempDir.path());
    ASSERT_FALSE(path.isEmpty());
    load(path);
    EXPECT_EQ(w.Listbox1->ListCount(), 0);
    EXPECT_EQ(w.UpdateFileRowCount, 0);
    EXPECT_FALSE(w.btnUpdate->isEnabled());
    EXPECT_EQ(w.lblFileName->text(), QStringLiteral("Could not read %1: %2")
                                          .arg(QFileInfo(path).fileName(), QLatin1String(GetParam().reason)));
}

const QByteArray kValidHex(":0100000055AA\n:020010000102EB\n:00000001FF\n");

INSTANTIATE_TEST_SUITE_P(
    Files, Refused,
    ::testing::Values(
        RefusedFile{"sparse_30_gib", sparse, "larger than 64 MiB"},
        RefusedFile{"proc_pagemap", [](const QString&) { return QStringLiteral("/proc/self/pagemap"); },
                    "reads more than its size"},
        RefusedFile{"proc_status", [](const QString&) { return QStringLiteral("/proc/self/status"); },
                    "reads more than its size"},
        RefusedFile{"binary_with_nul",
                    [](const QString& f) { return write(f + "/prog.HEX", QByteArray("\x7f" "ELF\x02\x01\x01\x00\n", 9)); },
                    "binary (NUL bytes)"},
        RefusedFile{"hex_checksum_wrong",
                    [](const QString& f) { return write(f + "/bad.hex", ":0100000055AA\n:020010000102EC\n:00000001FF\n"); },
                    "line 2: bad HEX checksum"},
        RefusedFile{"hex_byte_count_wrong",
                    [](const QString& f) { return write(f + "/bad.hex", ":0100000055AA\n\n:030010000102EB\n"); },
                    "line 3: bad HEX byte count"},
        RefusedFile{"hex_odd_digits",
                    [](const QString& f) { return write(f + "/bad.hex", ":0100000055AA\n:0100000055A\n"); },
                    "line 2: odd HEX digit count"},
        RefusedFile{"hex_trailing_space",
                    [](const QString& f) { return write(f + "/sp.hex", ":0100000055AA\n:00000001FF \n"); },
                    "line 2: trailing space or tab"},
        RefusedFile{"hex_byte_order_mark",
                    [](const QString& f) { return write(f + "/bom.hex", "\xEF\xBB\xBF" + kValidHex); },
                    "line 1: byte order mark"},
        RefusedFile{"only_line_ends", [](const QString& f) { return write(f + "/nl.hex", QByteArray(1 << 20, '\n')); },
                    "too many short lines"}),
    [](const auto& info) { return std::string(info.param.scenario); });

struct LoadedFile {
    const char* scenario;
    QByteArray content;
    int countable;
    const char* label;
};

class Loaded : public WindowFixture, public ::testing::WithParamInterface<LoadedFile> {};

TEST_P(Loaded, LoadsAsBefore)
{
    Window1& w = openConnected();
    load(writeFile(QStringLiteral("fw.hex"), GetParam().content));
    EXPECT_EQ(w.UpdateFileRowCount, GetParam().countable);
    EXPECT_EQ(w.lblFileName->text(), GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Loaded,
    ::testing::Values(
        LoadedFile{"valid_hex", kValidHex, 3, "Selected file: fw.hex"},
        // Lower-case digits; a bad record after the end mark's line is never sent but still counts.
        LoadedFile{"valid_hex_lower_case", ":020010000102eb\n:00000001ff;\n:bad\n", 2, "Selected file: fw.hex"},
        // Not every line is a record: another text format, sent as it stands.
        LoadedFile{"text_with_a_colon_line", "hello\n:12\n", 2, "Selected file: fw.hex"},
        LoadedFile{"first_line_ends_it", ";\n:0100000055AA\n", 1,
                   "Selected file: fw.hex (nothing to send: its first line holds \";\")"},
        LoadedFile{"empty", "", 0, "Selected file: fw.hex (nothing to send: it is empty)"},
        // No line shows the format: a text file whose every line goes as it stands.
        LoadedFile{"only_blank_lines", "\n\r\n", 2, "Selected file: fw.hex"},
        // CR CR LF: a blank line after every record, none of them counted.
        LoadedFile{"hex_cr_cr_lf", ":0100000055AA\r\r\n:00000001FF\r\r\n", 2, "Selected file: fw.hex"}),
    [](const auto& info) { return std::string(info.param.scenario); });

// An empty row whose CR is the last byte of one read and whose end is known only from the next:
// the row reaches the loader with no bytes of its own (AddressSanitizer and UBSan watch here).
TEST(RowsAtAReadBoundary, AnEmptyRowEndedByTheLastByteOfAReadIsKeptAndCounted)
{
    const QByteArray first = QByteArray("row\n\r");
    const QByteArray second = QByteArray("next\n");
    QList<QByteArray> kept;
    RowCollector rows(first.size() + second.size(),
                      [&](const char* data, qsizetype size) { kept << QByteArray(data, size); });
    LineSplitter splitter;
    splitter.feed(first.constData(), first.size(), rows);
    splitter.feed(second.constData(), second.size(), rows);
    splitter.finish(rows);
    EXPECT_EQ(kept, (QList<QByteArray>{"row", "", "next"}));
    EXPECT_EQ(rows.countable(), 3);
    EXPECT_TRUE(rows.refusal().isEmpty());
}

} // namespace
} // namespace tovrel::testing
