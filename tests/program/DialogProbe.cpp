// The utility's start-up and its real open dialog, shown and cancelled: what the dialog offered and
// what its buttons said go to stdout, one "key: value" a line. Exit code 0 once a file dialog showed
// and was cancelled.
#include "app/App.h"
#include "platform/QtDesktop.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv)
{
    using namespace tovrel;
#ifdef _WIN32
    // Its lines are read as the program's are: LF, not the console's CR LF.
    ::_setmode(::_fileno(stdout), _O_BINARY);
#endif
    App app(argc, argv);
    QtDesktop desktop;

    bool shown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        watch.stop();
        shown = true;
        std::printf("filter: %s\n", dialog->nameFilters().join(QLatin1Char(';')).toUtf8().constData());
        if (auto* buttons = dialog->findChild<QDialogButtonBox*>()) {
            for (QAbstractButton* button : buttons->buttons())
                std::printf("button %d: %s\n", static_cast<int>(buttons->standardButton(button)),
                            button->text().toUtf8().constData());
        }
        dialog->reject();
    });
    watch.start(10);

    const FileType type{QStringLiteral("Hex/hex"), QString(), QStringLiteral(".HEX")};
    const auto chosen = desktop.GetOpenFolderItem(type);
    std::fflush(stdout);
    return shown && !chosen ? 0 : 1;
}
