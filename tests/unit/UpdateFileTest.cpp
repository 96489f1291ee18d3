#include "fakes/WindowFixture.h"
#include "ui/Listbox.h"
#include "update/LineReader.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <cstring>
#include <functional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tovrel::testing {
namespace {

// ---- Line reader ----------------------------------------------------------------------------

struct SplitCase {
    const char* scenario;
    QByteArray input;
    QList<QByteArray> rows;
};

class LineSplitting : public ::testing::TestWithParam<SplitCase> {};

QList<QByteArray> splitInChunks(const QByteArray& input, qsizetype chunk)
{
    QList<QByteArray> rows;
    LineSplitter splitter;
    auto onLine = [&](const char* data, qsizetype size, LineEnd) { rows << QByteArray(data, size); };
    for (qsizetype at = 0; at < input.size(); at += chunk)
        splitter.feed(input.constData() + at, std::min(chunk, input.size() - at), onLine);
    splitter.finish(onLine);
    return rows;
}

TEST_P(LineSplitting, SameRowsWhereverTheChunksAreCut)
{
    const SplitCase& c = GetParam();
    for (qsizetype chunk : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(1 << 20)}) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(splitInChunks(c.input, chunk), c.rows);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LineSplitting,
    ::testing::Values(
        SplitCase{"lf", ":10\n:20\n", {":10", ":20"}},
        SplitCase{"crlf", ":10\r\n:20\r\n", {":10", ":20"}},
        SplitCase{"lone_cr", ":10\r:20\r", {":10", ":20"}},
        SplitCase{"mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        SplitCase{"no_final_end", "a\nb", {"a", "b"}},
        SplitCase{"empty_lines", "\n\r\n\r", {"", "", ""}},
        SplitCase{"cr_cr_lf", "a\r\r\nb", {"a", "", "b"}},
        SplitCase{"empty_file", "", {}},
        SplitCase{"binary", QByteArray("\0\xFF;\x05\n", 5), {QByteArray("\0\xFF;\x05", 4)}}),
    [](const auto& info) { return std::string(info.param.scenario); });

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
    EXPECT_EQ(w.UpdateFileRowCount, 2);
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
    EXPECT_FALSE(w.UpdateFileName.has_value());
    EXPECT_EQ(rows(), (QList<QByteArray>{"one", "two"}));
    EXPECT_EQ(w.UpdateFileRowCount, 2);
    EXPECT_TRUE(w.btnUpdate->isEnabled());
}

TEST_F(Loading, SecondLoadReplacesTheRowsAndCountsOnlyItsOwnLines)
{
    Window1& w = openConnected();
    load(writeFile(QStringLiteral("a.hex"), "1\n2\n3\n"));
    load(writeFile(QStringLiteral("b.hex"), "x\n;\n"));
    EXPECT_EQ(rows(), (QList<QByteArray>{"x", ";"}));
    EXPECT_EQ(w.UpdateFileRowCount, 1);
    EXPECT_EQ(w.ProgressBar1->maximum(), 1);
}

struct NothingToSend {
    const char* scenario;
    QByteArray content;
};

class LoadingNothingToSend : public Loading, public ::testing::WithParamInterface<NothingToSend> {};

TEST_P(LoadingNothingToSend, LeavesUpdateDisabledEvenAfterAGoodLoad)
{
    Window1& w = openConnected();
    load(writeFile(QStringLiteral("good.hex"), "a\nb\n"));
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
    EXPECT_EQ(w.UpdateFileRowCount, 0);
    EXPECT_FALSE(w.btnUpdate->isEnabled());
    EXPECT_TRUE(w.lblFileName->text().startsWith("Could not read gone.hex: ")) << w.lblFileName->text().toStdString();

    load(tempDir.path());
    EXPECT_TRUE(w.lblFileName->text().contains("folder"));
    EXPECT_FALSE(w.btnUpdate->isEnabled());
}

struct SpecialFile {
    const char* scenario;
    // Makes the file in the folder and returns its path.
    std::function<QString(const QString& folder)> make;
    const char* reason;
};

class LoadingSpecialFile : public Loading, public ::testing::WithParamInterface<SpecialFile> {};

TEST_P(LoadingSpecialFile, IsRefusedWithoutBlockingOrReadingIt)
{
    Window1& w = openConnected();
    load(writeFile(QStringLiteral("good.hex"), "a\n"));
    const QString path = GetParam().make(tempDir.path());
    ASSERT_FALSE(path.isEmpty());
    // A pipe with no writer would hang here for good; /dev/zero would never end.
    load(path);
    EXPECT_EQ(w.Listbox1->ListCount(), 0);
    EXPECT_EQ(w.UpdateFileRowCount, 0);
    EXPECT_FALSE(w.btnUpdate->isEnabled());
    EXPECT_EQ(w.lblFileName->text(), QStringLiteral("Could not read %1: %2")
                                          .arg(QFileInfo(path).fileName(), QLatin1String(GetParam().reason)));
}

QString makeFifo(const QString& folder)
{
    const QString path = folder + QStringLiteral("/fifo.hex");
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path : QString();
}

QString makeSocket(const QString& folder)
{
    const QString path = folder + QStringLiteral("/socket.hex");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (fd < 0 || name.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        return QString();
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);   // the socket file stays
    return bound ? path : QString();
}

QString linkTo(const QString& folder, const QString& target)
{
    const QString path = folder + QStringLiteral("/link.hex");
    return QFile::link(target, path) ? path : QString();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LoadingSpecialFile,
    ::testing::Values(SpecialFile{"fifo_without_writer", makeFifo, "it is a pipe, not a regular file"},
                      SpecialFile{"dev_zero", [](const QString&) { return QStringLiteral("/dev/zero"); },
                                  "it is a device, not a regular file"},
                      SpecialFile{"socket", makeSocket, "it is a socket, not a regular file"},
                      SpecialFile{"link_to_a_fifo",
                                  [](const QString& folder) { return linkTo(folder, makeFifo(folder)); },
                                  "it is a pipe, not a regular file"}),
    [](const auto& info) { return std::string(info.param.scenario); });

TEST_F(Loading, FileNameWithMarkupIsShownAsText)
{
    Window1& w = openConnected();
    load(writeFile(QStringLiteral("<b>fw<b> &amp;.hex"), "a\n"));
    EXPECT_EQ(w.lblFileName->text(), "Selected file: <b>fw<b> &amp;.hex");
    EXPECT_EQ(w.lblFileName->textFormat(), Qt::PlainText);
}

} // namespace
} // namespace tovrel::testing
