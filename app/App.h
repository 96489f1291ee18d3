#pragma once

#include <QApplication>

namespace tovrel {

// The application object. It carries the name, version and icon, and installs the shared menu bar.
class App : public QApplication {
public:
    static constexpr const char* kName = "Tovrel Utility";
    // Both come from the build (CMakeLists.txt), which names the installed files after them too.
    static constexpr const char* kVersion = TOVREL_VERSION;
    static constexpr const char* kId = TOVREL_APP_ID;

    // Must run before the application object exists.
    static void declareHighDpiSupport();

    App(int& argc, char** argv);
};

} // namespace tovrel
