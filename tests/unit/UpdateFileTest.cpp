/*
 * Checks what picking an update file leaves in the window: the rows held, the count of lines to
 * send, the file label and whether Update is enabled. Each test connects a window, loads files
 * written to a temporary directory and reads the widgets back. Several load a good file first, so
 * that a later cancel, empty file or read error is seen against a state that was already filled.
 * The parameterised suite runs one such sequence over contents that leave nothing to send.
 */
#include "fakes/WindowFixture.h"
#include "ui/Listbox.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <functional>

namespace tovrel::testing {
namespace {

// ---- Loading --------------------------------------------------------------------------------

class Loading : public WindowFixture {
protected:
    QList<QByteArray> rows() const
    {
        QList<QByteArray> all;
        for (int i = 0; i < window->Listbox1->ListCount(); ++i)
            all << window->Listbox1->List(i);
        return all;
    }
};

TEST_F(Loading, HoldsEveryLineCountsThoseWithoutSemicolonAndEnablesUpdate)
{
    Window1& w = openConnected();
    // Not a HEX file (its first line is no record), so its empty line is held too.
    load(writeFile(QStringLiteral("fw.HEX"), "0100000055AA\r\n\r\n:00000001FF;end\r\n"));
    EXPECT_EQ(rows(), (QList<QByteArray>{"0100000055AA", "", ":00000001FF;end"}));
    // Three rows but a count of 2: the empty row counts, while the last holds a semicolon, though
    // not at its start. The bar's maximum follows the count, not the rows.
    EXPECT_EQ(w.UpdateFileRowCount(), 2);
    EXPECT_TRUE(w.btnUpdate->isEnabled());
    EXPECT_EQ(w.lblFileName->text(), "Selected file: fw.HEX");
    EXPECT_EQ(w.ProgressBar1->maximum(), 2);
    ASSERT_EQ(desktop.fileTypesAsked.size(), 1u);
    EXPECT_EQ(desktop.fileTypesAsked[0].Name, "Hex/hex");
    EXPECT_EQ(desktop.fileTypesAsked[0].MacType, "HEX");
    EXPECT_EQ(desktop.fileTypesAsked[0].Extensions, ".HEX");
    EXPECT_FALSE(w.ProgressBar1->isVisible());
}

TEST_F(Loading, CancelKeepsTheEarlierLoadAndWhatTheLabelSaidOfIt)
{
    Window1& w = openConnected();
    load(writeFile(QStringLiteral("a.hex"), "one\ntwo\n"));
    desktop.fileAnswers.push_back(std::nullopt);
    w.cmdBrowse->click();
    EXPECT_EQ(w.lblFileName->text(), "Selected file: a.hex");
    // Cancelling clears the chosen name while the rows and count stay, so an unset UpdateFileName
    // does not mean that nothing is loaded.
    EXPECT_FALSE(w.UpdateFileName.has_value());
    EXPECT_EQ(rows(), (QList<QByteArray>{"one", "two"}));
    EXPECT_EQ(w.UpdateFileRowCount(), 2);
    EXPECT_TRUE(w.btnUpdate->isEnabled());
}

TEST_F(Loading, SecondLoadReplacesTheRowsAndCountsOnlyItsOwnLines)
{
    Window1& w = openConnected();
    load(writeFile(QStringLiteral("a.hex"), "1\n2\n3\n"));
    // Two rows, one of them an end mark, give a count of 1; a count carried over from the first
    // file would give 4.
    load(writeFile(QStringLiteral("b.hex"), "x\n;\n"));
    EXPECT_EQ(rows(), (QList<QByteArray>{"x", ";"}));
    EXPECT_EQ(w.UpdateFileRowCount(), 1);
    EXPECT_EQ(w.ProgressBar1->maximum(), 1);
}

struct NothingToSend {
    // Becomes part of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    const char* scenario;
    QByteArray content;
};

class LoadingNothingToSend : public Loading, public ::testing::WithParamInterface<NothingToSend> {};

TEST_P(LoadingNothingToSend, LeavesUpdateDisabledEvenAfterAGoodLoad)
{
    Window1& w = openConnected();
    load(writeFile(QStringLiteral("good.hex"), "a\nb\n"));
    // Update must be on here, or finding it off after the second load would prove nothing.
    ASSERT_TRUE(w.btnUpdate->isEnabled());
    load(writeFile(QStringLiteral("bad.hex"), GetParam().content));
    EXPECT_FALSE(w.btnUpdate->isEnabled());
    EXPECT_TRUE(w.lblFileName->text().startsWith("Selected file: bad.hex"));
}

INSTANTIATE_TEST_SUITE_P(Files, LoadingNothingToSend,
                         ::testing::Values(NothingToSend{"empty", ""},
                                           NothingToSend{"only_end_marks", ";a\n;b\n"},
                                           NothingToSend{"end_mark_first", ";\ndata\n"},
                                           // A HEX file's blank lines are never sent.
                                           NothingToSend{"hex_blank_lines_then_end_mark", "\r\n\r\n:00000001FF;\r\n"}),
                         [](const auto& info) { return std::string(info.param.scenario); });

TEST_F(Loading, UnreadableFileEmptiesTheListDisablesUpdateAndSaysWhy)
{
    Window1& w = openConnected();
    load(writeFile(QStringLiteral("good.hex"), "a\n"));
    const QString missing = tempDir.filePath(QStringLiteral("gone.hex"));
    load(missing);
    EXPECT_EQ(w.Listbox1->ListCount(), 0);
    EXPECT_EQ(w.UpdateFileRowCount(), 0);
    EXPECT_FALSE(w.btnUpdate->isEnabled());
    // Only the start is compared, as the reason after it depends on the system.
    EXPECT_TRUE(w.lblFileName->text().startsWith("Could not read gone.hex: ")) << w.lblFileName->text().toStdString();

    load(tempDir.path());
    EXPECT_TRUE(w.lblFileName->text().contains("folder"));
    EXPECT_FALSE(w.btnUpdate->isEnabled());
}

TEST_F(Loading, FileNameWithMarkupIsShownAsText)
{
    Window1& w = openConnected();
    load(writeFile(QStringLiteral("<b>fw<b> &amp;.hex"), "a\n"));
    EXPECT_EQ(w.lblFileName->text(), "Selected file: <b>fw<b> &amp;.hex");
    // text() returns the string as it was set even when the label renders markup, so the format
    // has to be checked as well.
    EXPECT_EQ(w.lblFileName->textFormat(), Qt::PlainText);
}

} // namespace
} // namespace tovrel::testing
