#pragma once

namespace tovrel {

// The program's name, version and application id. The version and the id come from the build
// (CMakeLists.txt), which names the installed files after them too.
struct Version {
    static constexpr const char* kName = "Tovrel Utility";
    static constexpr const char* kVersion = TOVREL_VERSION;
    static constexpr const char* kId = TOVREL_APP_ID;
};

} // namespace tovrel
