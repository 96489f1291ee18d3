// Start-up of the real tovrel-utility under Xvfb, from exec to its window mapped, and its
// resident memory at rest, beside the same figures for Debian's cutecom (a small Qt serial
// terminal) measured the same way in the same run. The window is seen by an X client of our own
// that selects SubstructureNotify on the root window and takes the first MapNotify of a
// top-level window whose _NET_WM_PID is the program's.
#include "BenchSupport.h"

#include <memory>

#include <xcb/xcb.h>

using namespace bench;

namespace {

// Pause between seeing the window mapped and reading the resident memory.
constexpr int kRestMs = 1000;
// Limit for one whole wait in waitForMap(), however many other events arrive meanwhile.
constexpr int kMapTimeoutMs = 30000;

// Runs a shell command and returns its standard output without trailing newlines and spaces. A
// command that can't be run and one that prints nothing both give an empty string, which callers
// read as "not there".
std::string commandOutput(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, pipe))
            out += chunk;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

std::string packageVersion(const std::string& package)
{
    // The single quotes stop the shell from expanding ${Version} itself, so dpkg-query receives it
    // as its format.
    const std::string v = commandOutput("dpkg-query -W -f='${Version}' " + package + " 2>/dev/null");
    return v.empty() ? "?" : v;
}

// Holds the X server and our connection to it. start() must have succeeded before the other calls;
// after that each measurement is a drain(), a program launch and a waitForMap().
class Display {
public:
    ~Display()
    {
        // Null only when start() gave up before connecting. A connection that failed is still an
        // object to be released. We leave before the server is stopped.
        if (m_connection)
            xcb_disconnect(m_connection);
        m_server.stop();
    }

    // Xvfb on a display it picks itself (-displayfd), so no running server is disturbed.
    bool start(const std::string& logPath)
    {
        // Xvfb reports its display number through this pipe. Our copy of the write end is closed
        // after the launch, so if Xvfb dies the read below meets the end of the pipe instead of
        // waiting out the timeout.
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        const bool started = m_server.start({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
                                             "tcp"},
                                            {}, logPath, fds[1]);
        ::close(fds[1]);
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        // Reads a byte at a time up to the newline, waiting at most 20 s for each. "99" and a
        // newline become the name ":99"; a timeout or early end before any digit leaves the number
        // empty, which is a failure.
        while (started && ::poll(&pfd, 1, 20000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty())
            return false;
        m_name = ":" + number;
        m_connection = xcb_connect(m_name.c_str(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return false;
        // The root window of the first screen, the only one Xvfb is asked for.
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        // Reports maps of the root's direct children. No window manager is started on this
        // display, so a program's top-level window stays such a child and isn't moved into a
        // frame.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        const char atom[] = "_NET_WM_PID";
        // The 0 asks the server to create the atom if no client has used the name yet, as is
        // likely on a fresh server. The length leaves out the terminating NUL.
        auto* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, sizeof atom - 1, atom), nullptr);
        if (!reply)
            return false;
        m_pidAtom = reply->atom;
        free(reply);
        xcb_flush(m_connection);
        return true;
    }

    const std::string& name() const { return m_name; }

    // Blocks until a top-level window of `pid` is mapped; the monotonic time the event was read.
    long long waitForMap(pid_t pid)
    {
        // The LL suffix is needed: 30000 ms is 30000000000 ns, too large for an int.
        const long long deadline = monoNs() + kMapTimeoutMs * 1000000LL;
        for (;;) {
            // The queue is emptied before poll() is called, because waiting for the reply in
            // windowPid() can pull events off the socket into xcb's own queue, where poll() would
            // not see them.
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                // Taken before windowPid(), so its round trip to the server is not added to the
                // start-up time.
                const long long at = monoNs();
                // The top bit of the type marks events sent by another client and is masked off to
                // compare the type itself.
                const bool map = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
                const xcb_window_t window = map ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
                free(event);
                if (map && windowPid(window) == pid)
                    return at;
            }
            if (xcb_connection_has_error(m_connection))
                return -1;
            // Worked out anew on each pass, so windows of other processes can't extend the wait.
            const long long left = deadline - monoNs();
            if (left <= 0)
                return -1;
            // The added 1 rounds up: with 0.4 ms left the division gives 0, and poll() would
            // return at once and make the loop spin.
            pollfd pfd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&pfd, 1, static_cast<int>(left / 1000000 + 1));
        }
    }

    // Whatever came since (unmaps, destroys of the last program) is of no interest.
    void drain()
    {
        // The server answers in order, so once this reply is here, all events it sent earlier are
        // in the queue and the loop below removes them.
        xcb_aux_sync();
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
            free(event);
    }

private:
    void xcb_aux_sync()
    {
        // The focus itself isn't used; this is just a small request that has a reply to wait for.
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    pid_t windowPid(xcb_window_t window)
    {
        // Asks for one 32-bit unit of the property without deleting it. If the window is already
        // gone there is no reply, and if the property is missing or of another type the value is
        // empty; either way the result is -1, which matches no process.
        auto* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t pid = -1;
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = static_cast<pid_t>(*static_cast<uint32_t*>(xcb_get_property_value(reply)));
        free(reply);
        return pid;
    }

    Child m_server;
    std::string m_name;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pidAtom = 0;
};

// One measured start. The figures mean something only when `ok` is true.
struct Start {
    bool ok = false;
    double ms = 0;
    double restMiB = 0;
};

Start startOnce(Display& display, const std::string& program, const std::string& home, const std::string& logPath)
{
    Start start;
    // Must come before the launch: done later, it could throw away the very map event that is
    // waited for.
    display.drain();
    Child child;
    // Read before the process is created, so the launch and exec count as part of the start-up.
    const long long launched = monoNs();
    // The same environment for both: this display, Qt's X platform, a home of their own.
    if (!child.start({program},
                     {"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb", "HOME=" + home,
                      "XDG_CONFIG_HOME=" + home + "/.config"},
                     logPath))
        return start;
    const long long mapped = display.waitForMap(child.pid());
    if (mapped < 0) {
        std::fprintf(stderr, "%s: no window mapped (see %s)\n", program.c_str(), logPath.c_str());
        return start;
    }
    sleepMs(kRestMs);
    // Read while the program still runs; the file in /proc goes with the process.
    start.restMiB = statusKiB(child.pid(), "VmRSS:") / 1024.0;
    start.ms = static_cast<double>(mapped - launched) / 1e6;
    // Without a positive memory figure the start counts as failed, even though its window was
    // seen.
    start.ok = start.restMiB > 0;
    // Ended before returning, so the next program does not share the machine with this one.
    child.stop();
    return start;
}

} // namespace

int main(int argc, char** argv)
{
    // Looked up relative to this benchmark's own path, so it does not depend on the current
    // directory.
    const std::string utility = dirOf(argv[0]) + "/../tovrel-utility";
    if (::access(utility.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "build tovrel-utility first\n");
        return 1;
    }
    // Prints the path if the shell finds the program and nothing otherwise; an empty result drops
    // the comparison.
    const std::string cutecom = commandOutput("command -v cutecom");
    const int rounds = roundsFrom(argc, argv, 5);
    char dirTemplate[] = "/tmp/bench-startup-XXXXXX";
    if (!mkdtemp(dirTemplate))
        return 1;
    const std::string dir = dirTemplate;

    Display display;
    if (!display.start(dir + "/xvfb.log")) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    struct Program {
        std::string name, path;
        std::vector<double> ms, rest;
    };
    // The utility is always entry 0 and cutecom, if present, entry 1; the report below relies on
    // these positions.
    std::vector<Program> programs{{"tovrel-utility", utility, {}, {}}};
    if (!cutecom.empty())
        programs.push_back({"cutecom", cutecom, {}, {}});

    // One untimed start of each: libraries, fonts and caches are warm before any round.
    for (const Program& p : programs)
        startOnce(display, p.path, dir, dir + "/" + p.name + ".log");
    for (int r = 0; r < rounds; ++r) {
        std::vector<Start> got(programs.size());
        for (size_t k = 0; k < programs.size(); ++k) {
            // With two programs, even rounds run 0 then 1 and odd rounds 1 then 0. Results are
            // stored by program, not by turn.
            const size_t i = (static_cast<size_t>(r) + k) % programs.size();
            got[i] = startOnce(display, programs[i].path, dir, dir + "/" + programs[i].name + ".log");
        }
        // One failed start drops the round for every program, so equal positions in the vectors
        // stay from the same round and the ratios compare true pairs.
        bool ok = true;
        for (const Start& s : got)
            ok = ok && s.ok;
        if (!ok) {
            std::fprintf(stderr, "round %d failed; left out\n", r + 1);
            continue;
        }
        std::printf("  round %d:", r + 1);
        for (size_t i = 0; i < programs.size(); ++i) {
            programs[i].ms.push_back(got[i].ms);
            programs[i].rest.push_back(got[i].restMiB);
            std::printf(" %s %.1f ms %.1f MiB;", programs[i].name.c_str(), got[i].ms, got[i].restMiB);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    if (programs[0].ms.empty())
        return 1;

    std::printf("Start-up under Xvfb (display %s), exec to the first MapNotify of the program's top-level window\n"
                "(our X client on the root window's SubstructureNotify, window matched by _NET_WM_PID); resident\n"
                "memory %d ms later; %zu paired rounds, programs alternated; median (min-max):\n",
                display.name().c_str(), kRestMs, programs[0].ms.size());
    std::printf("  tovrel-utility (Qt %s)  %s ms, %s MiB\n", packageVersion("libqt6core6").c_str(),
                show(spread(programs[0].ms), 1).c_str(), show(spread(programs[0].rest), 1).c_str());
    if (programs.size() > 1) {
        std::printf("  cutecom %s (Qt %s)  %s ms, %s MiB\n", packageVersion("cutecom").c_str(),
                    packageVersion("libqt5core5a").c_str(), show(spread(programs[1].ms), 1).c_str(),
                    show(spread(programs[1].rest), 1).c_str());
        // Below 1 means the utility is quicker or smaller: 150 ms against 200 ms gives 0.75.
        std::printf("  utility/cutecom  start-up %s x, memory %s x\n",
                    show(spread(ratios(programs[0].ms, programs[1].ms)), 2).c_str(),
                    show(spread(ratios(programs[0].rest, programs[1].rest)), 2).c_str());
    } else {
        std::printf("  cutecom is not installed: no comparison (scripts/setup bench installs it)\n");
    }
    // The directory also served as the programs' home, so it may hold settings besides the logs
    // and has to go recursively. A failure here is only reported and does not change the exit
    // status.
    const std::string cleanup = "rm -rf '" + dir + "'";
    if (std::system(cleanup.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    return 0;
}
