// Drives tovrel-devsim through its pty the way the utility's serial port
// would, so the end-to-end tests built on it can trust what it does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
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

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: only a broken simulator should ever come near it.
constexpr auto kPatience = 5s;

const std::string kStart = "RRMR\x05";
const std::string kAck = "\x06";
const std::string kXon = "\x11";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool pathExists(const std::string& path)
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
        close(out[0]);
        ASSERT_EQ(line, "ready " + link_ + "\n");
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
    }

    std::string dir_;
    std::string link_;
    std::string record_;
    std::string accepted_;
    pid_t pid_ = -1;
};

TEST_F(DevsimTest, AnswersFollowTheScriptAndAreRecorded)
{
    struct Exchange {
        std::string line;
        std::string hex;
        std::string behaviour;  // empty: past the script, so the default
        std::string recordedAs;
        std::vector<std::string> reads;
    };
    // Two-part answers are 250 ms apart so that they cannot merge into one read.
    const std::string binary("\0A\xff", 3);
    const std::vector<Exchange> exchanges = {
        {binary, "0041ff", "nak", "nak", {kXon}},
        {binary, "0041ff", "ack", "ack", {kAck + kXon}},
        {"", "-", "silent", "silent", {}},
        {"", "-", "split:250", "split:250", {kAck, kXon}},
        {"hello", "68656c6c6f", "xon-first:250", "xon-first:250", {kXon, kAck}},
        {":10", "3a3130", "double:250", "double:250", {kAck + kXon, kAck + kXon}},
        {"\x80 \x7f", "80207f", "noise", "noise", {"?#" + kAck + kXon}},
        {"end", "656e64", "delay:100", "delay:100", {kAck + kXon}},
        {"tail", "7461696c", "", "ack", {kAck + kXon}},
    };

    std::string script;
    std::string record = "start\n";
    std::string accepted;
    for (const Exchange& e : exchanges) {
        if (!e.behaviour.empty())
            script += (script.empty() ? "" : ",") + e.behaviour;
        record += "line " + e.hex + " " + e.recordedAs + "\n";
        const bool acked = std::any_of(e.reads.begin(), e.reads.end(), [](const std::string& r) {
            return r.find(kAck) != std::string::npos;
        });
        if (acked)
            accepted += e.line + "\r";
    }

    ASSERT_NO_FATAL_FAILURE(launch({"--script", script}));
    Port port(link_);
    ASSERT_TRUE(port.isOpen());
    ASSERT_TRUE(port.send(kStart));

    // Each answer is read in full before the next line goes out, so stray
    // bytes from one exchange (a silent line that is not) spoil the next.
    for (const Exchange& e : exchanges) {
        SCOPED_TRACE("line " + e.hex + " answered " + e.recordedAs);
        ASSERT_TRUE(port.send(e.line + "\r"));
        std::size_t total = 0;
        for (const std::string& r : e.reads)
            total += r.size();
        EXPECT_EQ(port.readReads(total), e.reads);
    }

    EXPECT_EQ(readFile(record_), record);
    EXPECT_EQ(readFile(accepted_), accepted);
}

TEST_F(DevsimTest, DataLinesFlowOnlyOutsideUpdateMode)
{
    // Byte-sized chunks and no pause between lines: a line is always in
    // progress when the start command arrives, and must still be finished.
    ASSERT_NO_FATAL_FAILURE(launch({"--data", "T1", "--data", "x\\x41", "--data-delay", "0",
                                    "--data-interval", "0", "--chunk", "1", "--chunk-gap", "15",
                                    "--script", "delay:300"}));
    Port port(link_);
    ASSERT_TRUE(port.isOpen());

    auto isCyclePrefix = [](const std::string& s) {
        const std::string cycle = "T1\rxA\r";
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] != cycle[i % cycle.size()])
                return false;
        }
        return true;
    };

    std::string data = port.readUntil(
        [](const std::string& s) { return std::count(s.begin(), s.end(), '\r') >= 4; });
    ASSERT_GE(std::count(data.begin(), data.end(), '\r'), 4) << "data lines stopped early";

    // Host bytes outside update mode are data; what precedes the start
    // command in the same write is a partial line.
    ASSERT_TRUE(port.send("hi\rab" + kStart));
    ASSERT_TRUE(waitForRecord("start"));
    const auto tail = port.drainUntilQuiet(150ms);
    ASSERT_TRUE(tail.has_value()) << "data lines keep coming in update mode";
    data += *tail;
    EXPECT_TRUE(isCyclePrefix(data)) << data;
    EXPECT_EQ(data.back(), '\r') << "a data line was cut off";

    // The answer is held back 300 ms, time for many data lines if any were sent.
    ASSERT_TRUE(port.send("x\r"));
    EXPECT_EQ(port.readReads(2), std::vector<std::string>{kAck + kXon});
    EXPECT_EQ(readFile(record_), "data 68690d\npartial 6162\nstart\nline 78 delay:300\n");
}

TEST_F(DevsimTest, StopSignalsRemoveTheLink)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        // Left over from a simulator that was killed: must be replaced.
        unlink(link_.c_str());
        ASSERT_EQ(symlink("/dev/pts/no-such-pty", link_.c_str()), 0);

        ASSERT_NO_FATAL_FAILURE(launch({}));
        Port port(link_);
        ASSERT_TRUE(port.isOpen());
        ASSERT_EQ(kill(pid_, sig), 0);
        EXPECT_EQ(waitExit(), std::optional<int>(0));
        EXPECT_FALSE(pathExists(link_));
    }
}

TEST_F(DevsimTest, UnplugHangsUpTheHostEvenAfterAReopen)
{
    ASSERT_NO_FATAL_FAILURE(launch({"--unplug-after-lines", "3"}));
    {
        Port port(link_);
        ASSERT_TRUE(port.isOpen());
        ASSERT_TRUE(port.send(kStart + "a\r"));
        EXPECT_EQ(port.readReads(2), std::vector<std::string>{kAck + kXon});
    }

    Port port(link_);
    ASSERT_TRUE(port.isOpen());
    ASSERT_TRUE(port.send("b\r"));
    EXPECT_EQ(port.readReads(2), std::vector<std::string>{kAck + kXon});
    ASSERT_TRUE(port.send("c\r"));
    EXPECT_TRUE(port.waitHangup());

    EXPECT_EQ(waitExit(), std::optional<int>(0));
    EXPECT_FALSE(pathExists(link_));
    EXPECT_EQ(readFile(record_), "start\nline 61 ack\nline 62 ack\nline 63 unplug\n");
    EXPECT_EQ(readFile(accepted_), "a\rb\r");
}

}  // namespace
