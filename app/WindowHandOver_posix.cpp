// The hand-over on Linux and the other Unix systems: execv of the window program, found from this
// program's own path so that a relocated install (the tree moved under another prefix) finds its own.
#include "app/WindowHandOver.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace tovrel {

namespace {

// As the command line's table has it: the program could not start a part of its own.
constexpr int kInternalError = 1;

// The folder this program's file is in, links resolved; empty when it cannot be told.
std::string ownFolder(const char* argv0)
{
    std::string path;
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length > 0) {
        path.assign(buffer, static_cast<size_t>(length));
    } else if (argv0 && std::strchr(argv0, '/') && ::realpath(argv0, buffer)) {
        // No /proc: started by a path, which names the file (one found on PATH names no folder).
        path = buffer;
    }
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

int handOverToWindow(char** argv)
{
    const std::string folder = ownFolder(argv[0]);
    // The build tree keeps the two programs side by side; an install keeps the window apart from PATH.
    const std::string beside = folder + "/" TOVREL_WINDOW_PROGRAM;
    const std::string installed = folder + "/" TOVREL_WINDOW_FROM_PROGRAM "/" TOVREL_WINDOW_PROGRAM;
    const std::string& window = !folder.empty() && ::access(beside.c_str(), X_OK) == 0 ? beside : installed;
    if (!folder.empty())
        ::execv(window.c_str(), argv);
    const int error = folder.empty() ? ENOENT : errno;
    std::fprintf(stderr, "tovrel-utility: the window did not start: %s: %s (the subcommands still work; see "
                         "'tovrel-utility --help')\n",
                 folder.empty() ? "this program's folder is unknown" : window.c_str(), std::strerror(error));
    return kInternalError;
}

} // namespace tovrel
