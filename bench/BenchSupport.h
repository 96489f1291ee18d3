// What every benchmark shares: child processes on pipes, figures from /proc, a monotonic clock,
// and medians with their range. Plain POSIX, so the bench's own waiting costs the same for every
// side it times.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace bench {

// An Intel HEX data record of 16 bytes at this address, with its checksum.
inline std::string hexRecord(unsigned address)
{
    char text[64];
    unsigned sum = 0x10 + (address >> 8 & 0xFF) + (address & 0xFF);
    int n = std::snprintf(text, sizeof text, ":10%04X00", address & 0xFFFF);
    for (unsigned i = 0; i < 16; ++i) {
        const unsigned byte = (address * 3 + i * 11) & 0xFF;
        sum += byte;
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02X", byte);
    }
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return text;
}


inline long long monoNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

inline void sleepMs(long ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A field of /proc/PID/status in KiB ("VmRSS:", "VmHWM:"); 0 when the process is gone.
inline long statusKiB(pid_t pid, const char* key)
{
    std::ifstream status(pid > 0 ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
    std::string line;
    const size_t keyLength = std::strlen(key);
    while (std::getline(status, line)) {
        if (line.compare(0, keyLength, key) == 0)
            return std::strtol(line.c_str() + keyLength, nullptr, 10);
    }
    return 0;
}

// Resets VmHWM to the current resident size, so a later VmHWM is the peak of what came after.
inline void resetPeak(pid_t pid)
{
    std::ofstream clear(pid > 0 ? "/proc/" + std::to_string(pid) + "/clear_refs" : std::string("/proc/self/clear_refs"));
    clear << "5";
}

// One field of /proc/PID/task/*/schedstat summed over the process's threads: 0 its time on a
// processor, user and system together, in nanoseconds (kept by the scheduler to the nanosecond;
// utime and stime in /proc/PID/stat only count 10 ms ticks); 2 how many times it was put on one.
inline long long schedstatField(pid_t pid, int field)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return -1;
    long long total = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        long long value = 0;
        for (int i = 0; i <= field && stat >> value; ++i) {
        }
        if (stat)
            total += value;
    }
    closedir(dir);
    return total;
}

inline long long cpuNs(pid_t pid)
{
    return schedstatField(pid, 0);
}

// Wake-ups: each after a sleep costs the process its caches as well as the switch.
inline long long timesRun(pid_t pid)
{
    return schedstatField(pid, 2);
}

// A child process with its stdin and stdout on pipes and its stderr in a file.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // env: "NAME=VALUE" entries that replace or add to this process's environment ("NAME=" with
    // nothing after the '=' removes NAME). mapFd: one of ours that the child gets as fd 3.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::string& stderrPath = "/dev/null", int mapFd = -1)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (mapFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, mapFd, 3);

        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e)
            environment.emplace_back(*e);
        for (const std::string& entry : env) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            environment.erase(std::remove_if(environment.begin(), environment.end(),
                                             [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; }),
                              environment.end());
            if (entry.size() > name.size())
                environment.push_back(entry);
        }
        std::vector<char*> args, envp;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : environment)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        const int rc = posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
        if (rc != 0) {
            m_pid = -1;
            std::fprintf(stderr, "cannot start %s: %s\n", argv[0].c_str(), std::strerror(rc));
            return false;
        }
        return true;
    }

    pid_t pid() const { return m_pid; }

    bool writeLine(const std::string& line)
    {
        const std::string bytes = line + '\n';
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_in, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Blocks in poll() until a whole line is there (without its newline), EOF or the timeout;
    // a timeout of 0 only takes what is there already.
    std::optional<std::string> readLine(int timeoutMs)
    {
        const long long deadline = monoNs() + static_cast<long long>(timeoutMs) * 1000000LL;
        for (;;) {
            const size_t newline = m_buffer.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                return line;
            }
            const long long left = deadline - monoNs();
            pollfd pfd{m_out, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, left > 0 ? static_cast<int>(left / 1000000 + 1) : 0);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0) {
                if (monoNs() >= deadline)
                    return std::nullopt;
                continue;
            }
            char chunk[65536];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return std::nullopt;
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    // Waits for the child to end by itself; its exit status, or -1.
    int wait(int timeoutMs = 10000)
    {
        if (m_pid <= 0)
            return -1;
        closeInput();
        const long long deadline = monoNs() + static_cast<long long>(timeoutMs) * 1000000LL;
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (monoNs() > deadline)
                return -1;
            sleepMs(5);
        }
        m_pid = -1;
        closeOutput();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            if (wait(5000) == -1 && m_pid > 0) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                m_pid = -1;
            }
        }
        closeInput();
        closeOutput();
    }

    void closeInput()
    {
        if (m_in >= 0)
            ::close(m_in);
        m_in = -1;
    }

private:
    void closeOutput()
    {
        if (m_out >= 0)
            ::close(m_out);
        m_out = -1;
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

// The median of the rounds, with the smallest and the largest.
struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

inline Spread spread(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

// "12.3 (12.1-12.9)" with the given decimals.
inline std::string show(const Spread& s, int decimals)
{
    char text[128];
    std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", decimals, s.median, decimals, s.min, decimals, s.max);
    return text;
}

inline std::vector<double> ratios(const std::vector<double>& top, const std::vector<double>& bottom)
{
    std::vector<double> out;
    for (size_t i = 0; i < top.size() && i < bottom.size(); ++i)
        out.push_back(bottom[i] > 0 ? top[i] / bottom[i] : 0);
    return out;
}

inline std::string dirOf(const char* argv0)
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string self = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(argv0);
    return self.substr(0, self.rfind('/'));
}

inline std::string selfPath()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The first argument is the number of rounds; anything else there (--help, a typo) says so and
// ends, rather than starting a run of many minutes.
inline int roundsFrom(int argc, char** argv, int fallback)
{
    if (argc < 2)
        return fallback;
    const std::string first = argv[1];
    if (first.empty() || first.find_first_not_of("0123456789") != std::string::npos) {
        std::fprintf(stderr, "usage: %s [ROUNDS] [OPTIONS]: ROUNDS first; the options and what each "
                             "figure means are in docs/benchmarks.md\n", argv[0]);
        std::exit(2);
    }
    return std::max(1, std::atoi(first.c_str()));
}

// One run of a program, spawned with its output to /dev/null and waited for: its time from spawn to
// exit by this process's clock, and from wait4() its user and system CPU and its peak resident
// memory.
struct Spawned {
    bool ok = false;   // started and exited 0
    double wallMs = 0, cpuMs = 0, peakMiB = 0;
};

inline Spawned spawnAndWait(const std::vector<std::string>& argv)
{
    Spawned run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const long long started = monoNs();
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return run;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return run;
    const long long ended = monoNs();
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.wallMs = static_cast<double>(ended - started) / 1e6;
    run.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return run;
}

} // namespace bench
