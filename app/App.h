#pragma once

#include <QApplication>

namespace tovrel {

// The application object. It carries the name and version, and installs the shared menu bar.
class App : public QApplication {
public:
    static constexpr const char* kName = "Tovrel Utility";
    // From the project version in CMakeLists.txt.
    static constexpr const char* kVersion = TOVREL_VERSION;

    // Must run before the application object exists.
    static void declareHighDpiSupport();

    App(int& argc, char** argv);
};

} // namespace tovrel
