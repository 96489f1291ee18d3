// What Qt does on the utility's behalf: its own texts in the desktop's language, and no settings.
#include "app/App.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

namespace tovrel {

QTranslator* App::installQtTranslations(const QLocale& locale)
{
    auto* translator = new QTranslator(QCoreApplication::instance());
    // qtbase holds every text of Qt's widgets and dialogs; the locale's languages are tried in order.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

void App::keepNoQtSettings()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // QFileDialog saves its state through QSettings(QSettings::UserScope, "QtProject"), always in
    // the native format, which here is a file in the user's folder. Its folder is now /dev/null,
    // where no folder can be made: Qt's write gives up before it creates the folder, the file or
    // its lock, and there is nothing to read back.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
#endif
}

} // namespace tovrel
