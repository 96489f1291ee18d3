/*
 * Shows the application's modal dialogs through Qt and measures the primary screen. Each dialog
 * call returns only once the user has answered, while a nested event loop lets timers and port
 * events still fire. No state is kept between calls; the open dialog gets its pattern string from
 * filterFor.
 */
#include "platform/QtDesktop.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>

namespace tovrel {

QString QtDesktop::filterFor(const FileType& type)
{
    QStringList patterns;
    for (const QString& ext : type.Extensions.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
#ifdef Q_OS_WIN
        // Windows matches names in any letter case, and its dialog knows no [Xx] sets.
        patterns << QStringLiteral("*") + ext.trimmed();
#else
        // Desktop and portal dialogs match case-sensitively: each letter offers both cases.
        QString pattern = QStringLiteral("*");
        for (const QChar c : ext.trimmed()) {
            // A dot or digit has no case and stays single, so ".HEX" becomes "*.[Hh][Ee][Xx]".
            if (c.toLower() != c.toUpper())
                pattern += QStringLiteral("[%1%2]").arg(c.toUpper(), c.toLower());
            else
                pattern += c;
        }
        patterns << pattern;
#endif
    }
    // Both values go in with one call, so a "%2" inside the type's name is not replaced.
    return QStringLiteral("%1 (%2)").arg(type.Name, patterns.join(QLatin1Char(' ')));
}

std::optional<FolderItem> QtDesktop::GetOpenFolderItem(const FileType& type)
{
    const QString path = QFileDialog::getOpenFileName(QApplication::activeWindow(), QString(), QString(),
                                                      filterFor(type));
    if (path.isEmpty())
        return std::nullopt;
    return FolderItem{path};
}

void QtDesktop::MsgBox(const QString& text)
{
    QMessageBox box(QApplication::activeWindow());
    // Qt would otherwise guess the format, and text that looks like HTML would be rendered instead
    // of shown literally.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.exec();
}

bool QtDesktop::AskYesNo(const QString& question)
{
    QMessageBox box(QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setIcon(QMessageBox::Warning);
    box.setText(question);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // A stray Return or Escape keeps things as they are.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

int QtDesktop::AvailableWidth()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The available area leaves out taskbars and docks; 0 means there is no screen.
    return screen ? screen->availableGeometry().width() : 0;
}

int QtDesktop::AvailableHeight()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().height() : 0;
}

} // namespace tovrel
