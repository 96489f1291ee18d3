#pragma once

#include "program/Version.h"

#include <QApplication>

class QLocale;
class QTranslator;

namespace tovrel {

// The application object. It carries the name, version and icon, and installs the shared menu bar.
class App : public QApplication {
public:
    static constexpr const char* kName = Version::kName;
    static constexpr const char* kVersion = Version::kVersion;
    static constexpr const char* kId = Version::kId;

    // Must run before the application object exists.
    static void declareHighDpiSupport();

    // Qt's own texts (standard buttons, the file dialog) in the locale's language, from the Qt
    // translations installed with the system. Returns the translator installed, owned by the
    // application, or null where there is none for that language. The utility's own texts stay.
    static QTranslator* installQtTranslations(const QLocale& locale);

    // The utility keeps no settings, and Qt keeps none for it either: the file dialog's last folder
    // and history are not saved (~/.config/QtProject.conf on Linux).
    static void keepNoQtSettings();

    App(int& argc, char** argv);
};

} // namespace tovrel
