#pragma once

// The host side of tovrel-devsim's tests: a port opened like the utility's
// serial port, and a fixture that runs the simulator and reads its logs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace devsimtest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: only a broken simulator should ever come near it.
constexpr auto kPatience = 5s;

const std::string kStart = "RRMR\x05";
const std::string kAck = "\x06";
const std::string kXon = "\x11";

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

template <typename Duration>
inline double ms(Duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

inline double msBetween(Clock::time_point from, Clock::time_point to)
{
    return ms(to - from);
}

inline std::string hexOf(const std::string& bytes)
{
    std::string hex;
    for (const char c : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        hex += two;
    }
    return hex;
}

inline bool pathExists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The host side of the link: opened and configured like a serial port.
class Port {
public:
    explicit Port(const std::string& path)
    {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios tio{};
        if (fd_ >= 0 && tcgetattr(fd_, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~Port()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    bool send(const std::string& bytes) const
    {
        return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // Writes all of `bytes` as a non-blocking host does, waiting for room
    // whenever the pty takes no more. Returns how many bytes went in before
    // the first wait, or nullopt if not all of them went in.
    std::optional<std::size_t> sendWaitingForRoom(const std::string& bytes,
                                                  std::chrono::seconds patience) const
    {
        std::optional<std::size_t> beforeFirstWait;
        std::size_t sent = 0;
        const auto deadline = Clock::now() + patience;
        while (sent < bytes.size() && Clock::now() < deadline) {
            const ssize_t n = write(fd_, bytes.data() + sent, bytes.size() - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return std::nullopt;
            if (!beforeFirstWait)
                beforeFirstWait = sent;
            pollfd pfd{fd_, POLLOUT, 0};
            poll(&pfd, 1, 50);
        }
        if (sent < bytes.size())
            return std::nullopt;
        return beforeFirstWait.value_or(sent);
    }

    // Every read() result is kept apart, so writes the simulator spaced out
    // in time show up as separate entries.
    std::vector<std::string> readReads(std::size_t total) const
    {
        std::vector<std::string> reads;
        std::size_t got = 0;
        const auto deadline = Clock::now() + kPatience;
        while (got < total && Clock::now() < deadline) {
            std::string chunk;
            if (!readOnce(50ms, chunk))
                break;
            if (!chunk.empty()) {
                got += chunk.size();
                reads.push_back(chunk);
            }
        }
        return reads;
    }

    std::string readUntil(const std::function<bool(const std::string&)>& done) const
    {
        std::string all;
        const auto deadline = Clock::now() + kPatience;
        while (!done(all) && Clock::now() < deadline) {
            std::string chunk;
            if (!readOnce(50ms, chunk))
                break;
            all += chunk;
        }
        return all;
    }

    // Collects bytes until none arrived for `quiet`; nullopt if that never happens.
    std::optional<std::string> drainUntilQuiet(std::chrono::milliseconds quiet) const
    {
        std::string all;
        const auto deadline = Clock::now() + kPatience;
        auto lastByte = Clock::now();
        while (Clock::now() < deadline) {
            std::string chunk;
            if (!readOnce(10ms, chunk))
                return std::nullopt;
            if (!chunk.empty())
                lastByte = Clock::now();
            else if (Clock::now() - lastByte >= quiet)
                return all;
            all += chunk;
        }
        return std::nullopt;
    }

    // True once the line is dead; false on a timeout or if bytes arrive instead.
    bool waitHangup() const
    {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            pollfd pfd{fd_, POLLIN, 0};
            if (poll(&pfd, 1, 50) < 0 && errno != EINTR)
                return false;
            if (pfd.revents & (POLLHUP | POLLERR))
                return true;
            if (pfd.revents & POLLIN) {
                char c;
                const ssize_t n = read(fd_, &c, 1);
                if (n == 0 || (n < 0 && errno == EIO))
                    return true;
                if (n > 0)
                    return false;
            }
        }
        return false;
    }

private:
    // False on a read error; an empty chunk means nothing arrived in `wait`.
    bool readOnce(std::chrono::milliseconds wait, std::string& chunk) const
    {
        pollfd pfd{fd_, POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(wait.count()));
        if (ready < 0)
            return errno == EINTR;
        if (ready == 0)
            return true;
        char buf[256];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        if (n == 0)
            return false;
        chunk.assign(buf, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
};

class DevsimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tovrel-devsim-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr) << std::strerror(errno);
        dir_ = pattern;
        link_ = dir_ + "/port";
        record_ = dir_ + "/record.log";
        accepted_ = dir_ + "/accepted.bin";
    }

    void TearDown() override
    {
        reap();
        if (DIR* dir = opendir(dir_.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    unlink((dir_ + "/" + name).c_str());
            }
            closedir(dir);
        }
        rmdir(dir_.c_str());
    }

    void launch(const std::vector<std::string>& extra)
    {
        reap();
        std::vector<std::string> args = {TOVREL_DEVSIM_PATH, "--link",     link_,
                                         "--record",         record_,      "--accepted",
                                         accepted_,          "--verbose"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2];
        ASSERT_EQ(pipe(out), 0);
        launchedAt_ = Clock::now();
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);

        std::string line;
        const auto deadline = Clock::now() + kPatience;
        while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd pfd{out[0], POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0)
                continue;
            char buf[128];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        // Kept open: the simulator may print more there later.
        stdout_ = out[0];
        readyAt_ = Clock::now();
        ASSERT_EQ(line, "ready " + link_ + "\n");
    }

    // What the simulator printed on stdout after its ready line, up to and
    // including the next newline; empty if nothing came within `wait`.
    std::string readStdoutLine(std::chrono::milliseconds wait) const
    {
        std::string line;
        const auto deadline = Clock::now() + wait;
        while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd pfd{stdout_, POLLIN, 0};
            if (poll(&pfd, 1, 10) <= 0)
                continue;
            char c;
            if (read(stdout_, &c, 1) != 1)
                break;
            line += c;
        }
        return line;
    }

    // Everything left on stdout until the simulator closes it.
    std::string readStdoutToEnd() const
    {
        std::string rest;
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            pollfd pfd{stdout_, POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0)
                continue;
            char buf[256];
            const ssize_t n = read(stdout_, buf, sizeof buf);
            if (n <= 0)
                break;
            rest.append(buf, static_cast<std::size_t>(n));
        }
        return rest;
    }

    // Exit code of the simulator, or nullopt if it is still running or died
    // from a signal.
    std::optional<int> waitExit()
    {
        const auto deadline = Clock::now() + kPatience;
        while (pid_ > 0 && Clock::now() < deadline) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                if (WIFEXITED(status))
                    return WEXITSTATUS(status);
                return std::nullopt;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    // A file in the test's own folder, removed with it; returns its path.
    std::string makeFile(const std::string& name, const std::string& content) const
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    bool waitForRecord(const std::string& entry) const
    {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            if (readFile(record_).find(entry + "\n") != std::string::npos)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    void reap()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        if (stdout_ >= 0)
            close(stdout_);
        stdout_ = -1;
    }

    std::string dir_;
    std::string link_;
    std::string record_;
    std::string accepted_;
    pid_t pid_ = -1;
    int stdout_ = -1;
    // Host clock around the simulator's start, which its own clock counts from.
    Clock::time_point launchedAt_{};
    Clock::time_point readyAt_{};
};

}  // namespace devsimtest
