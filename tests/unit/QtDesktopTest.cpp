// The Qt dialogs' side of the desktop: the open dialog's filter, and what a dialog lists with it;
// the yes/no question's real box.
#include "platform/QtDesktop.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace tovrel::testing {
namespace {

// Checks the Qt side of the desktop dialogs in three stages: the filter text built from a file
// type, the files a real QFileDialog lists with that filter, and the answer a real question box
// gives. The filter and question cases come from tables, each row holding an input and the result
// expected for it. The listing and question cases depend on Qt's event loop: one pumps it until
// the folder is read, the other queues its action before the blocking call and lets the box's own
// loop run it.
struct FilterCase {
    const char* scenario;
    const char* name;
    const char* extensions;
    const char* filter;
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of FilterCase; it
// makes a failure show the scenario instead of raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.scenario; }

class OpenDialogFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(OpenDialogFilter, OffersEachExtensionInEveryLetterCase)
{
    const FilterCase& c = GetParam();
    const FileType type{QString::fromUtf8(c.name), QString(), QString::fromUtf8(c.extensions)};
    // Compared as std::string, so that contents are compared, not pointers, and a failure prints
    // readable text.
    EXPECT_EQ(QtDesktop::filterFor(type).toStdString(), c.filter);
}

#ifndef Q_OS_WIN
// ".HEX; .a43" is split at the semicolon and the space dropped; each letter then becomes a set of
// both cases while digits stay, giving "*.[Hh][Ee][Xx] *.[Aa]43".
INSTANTIATE_TEST_SUITE_P(
    Types, OpenDialogFilter,
    ::testing::Values(FilterCase{"UpperCase", "Hex/hex", ".HEX", "Hex/hex (*.[Hh][Ee][Xx])"},
                      FilterCase{"LowerCase", "Hex/hex", ".hex", "Hex/hex (*.[Hh][Ee][Xx])"},
                      FilterCase{"DigitsStayAsTheyAre", "Intel", ".H86", "Intel (*.[Hh]86)"},
                      FilterCase{"SeveralExtensions", "Images", ".HEX; .a43", "Images (*.[Hh][Ee][Xx] *.[Aa]43)"}),
    [](const auto& info) { return std::string(info.param.scenario); });
#else
// Windows' dialog matches in any letter case and knows no [Xx] sets: each extension as it is given.
INSTANTIATE_TEST_SUITE_P(
    Types, OpenDialogFilter,
    ::testing::Values(FilterCase{"UpperCase", "Hex/hex", ".HEX", "Hex/hex (*.HEX)"},
                      FilterCase{"LowerCase", "Hex/hex", ".hex", "Hex/hex (*.hex)"},
                      FilterCase{"SpacesAroundAreDropped", "Intel", " .H86 ", "Intel (*.H86)"},
                      FilterCase{"SeveralExtensions", "Images", ".HEX; .a43", "Images (*.HEX *.a43)"}),
    [](const auto& info) { return std::string(info.param.scenario); });
#endif

// GTK's and the portal's dialogs match names case-sensitively; Qt's own does so when told to.
TEST(OpenDialogListing, ACaseSensitiveDialogListsTheUpdateFileInEveryLetterCase)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Three names should be listed; "fw.hx" lacks a letter, and "fw.HEX.bak" shows that the
    // pattern has to match to the end of the name.
    for (const char* name : {"fw.HEX", "fw.Hex", "fw.hex", "fw.hx", "fw.HEX.bak", "notes.txt"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name;
    }

    QFileDialog dialog;
    // Qt's own dialog is needed, as the test reads the file model found among its children.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Added to the flags already set, so the dialog's other defaults stay in force.
    dialog.setFilter(dialog.filter() | QDir::CaseSensitive);
    dialog.setNameFilter(QtDesktop::filterFor(FileType{QStringLiteral("Hex/hex"), QString(), QStringLiteral(".HEX")}));
    auto* model = dialog.findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    bool loaded = false;
    // Connected before the folder is set, so its signal cannot be missed. The model may report
    // other folders too, so only this one sets the flag, and a later report does not clear it.
    QObject::connect(model, &QFileSystemModel::directoryLoaded, &dialog, [&](const QString& path) {
        loaded = loaded || QDir(path) == QDir(dir.path());
    });
    dialog.setDirectory(dir.path());
    QElapsedTimer waited;
    waited.start();
    // The folder is read in the background and its signal arrives through the event loop, so
    // events are pumped for up to 10 s.
    while (!loaded && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(loaded);

    const QModelIndex folder = model->index(dir.path());
    QStringList listed;
    for (int row = 0; row < model->rowCount(folder); ++row)
        listed << model->fileName(model->index(row, 0, folder));
    // Sorting makes the order independent of the model's; capitals sort before small letters,
    // hence HEX, Hex, hex.
    listed.sort();
    EXPECT_EQ(listed.join(QLatin1Char(' ')).toStdString(), "fw.HEX fw.Hex fw.hex");
}

// ---- The yes/no question ----------------------------------------------------------------------

struct QuestionCase {
    const char* scenario;
    // Runs while the box is open and has to end it, or AskYesNo would not return.
    std::function<void(QMessageBox&)> act;
    bool yes;
};

void PrintTo(const QuestionCase& c, std::ostream* os) { *os << c.scenario; }

void pressKey(QMessageBox& box, Qt::Key key)
{
    // sendEvent delivers at once, so the event can live on the stack. It goes to the box itself,
    // not to a focused button.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&box, &press);
}

class QuestionBox : public ::testing::TestWithParam<QuestionCase> {};

// Only a deliberate Yes answers Yes: a stray Return, Escape or closing the box keeps things as
// they are.
TEST_P(QuestionBox, OffersYesAndNoWithNoTheDefault)
{
    // The tags make plain text matter: as rich text they would turn into bold type and not be
    // shown.
    const QString question = QStringLiteral("Close <b>anyway</b>?");
    bool shown = false;
    // Queued first because AskYesNo blocks; the timer fires inside the box's loop, while the
    // captured locals are still alive.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            ADD_FAILURE() << "no question box shown";
            // Ends the running loop, so that a missing box fails the test instead of hanging it.
            QCoreApplication::exit();
            return;
        }
        shown = true;
        EXPECT_EQ(box->text(), question);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        // Comes last, since it closes the box the checks above read.
        GetParam().act(*box);
    });
    QtDesktop desktop;
    const bool yes = desktop.AskYesNo(question);
    // Checked before the answer, which means nothing if no box was shown.
    ASSERT_TRUE(shown);
    EXPECT_EQ(yes, GetParam().yes);
}

// Only a click on Yes expects true; the other four ways of ending the box expect false.
INSTANTIATE_TEST_SUITE_P(
    Answers, QuestionBox,
    ::testing::Values(QuestionCase{"YesButton", [](QMessageBox& b) { b.button(QMessageBox::Yes)->click(); }, true},
                      QuestionCase{"NoButton", [](QMessageBox& b) { b.button(QMessageBox::No)->click(); }, false},
                      QuestionCase{"Return", [](QMessageBox& b) { pressKey(b, Qt::Key_Return); }, false},
                      QuestionCase{"Escape", [](QMessageBox& b) { pressKey(b, Qt::Key_Escape); }, false},
                      QuestionCase{"ClosedBox", [](QMessageBox& b) { b.close(); }, false}),
    [](const auto& info) { return std::string(info.param.scenario); });

} // namespace
} // namespace tovrel::testing
