#pragma once

#include <QApplication>

namespace tovrel {

// The application object. It carries the version and installs the shared menu bar.
class App : public QApplication {
public:
    static constexpr const char* kVersion = "1.0.0";

    // Must run before the application object exists.
    static void declareHighDpiSupport();

    App(int& argc, char** argv);
};

} // namespace tovrel
