#pragma once

#include <cstddef>
#include <string>

namespace devsim {

// The pseudo-terminal that stands in for the USB serial adapter, and the
// symlink through which the host finds it.
class Pty {
public:
    enum class Io { Done, WouldBlock, Hangup, Failed };

    Pty() = default;
    ~Pty() { close(); }

    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // A non-blocking master, and a slave in raw mode that stays open for the
    // whole run.
    bool open();
    // Points `link` at the slave; a stale symlink there is replaced, any
    // other file is an error.
    bool makeLink(const std::string& link);
    // Removes the link first, so a host that sees its port die finds the
    // path already gone.
    void close();

    int master() const { return master_; }
    const std::string& slaveName() const { return slaveName_; }

    // Done moves at least one byte; Failed has already been reported.
    Io read(char* buffer, std::size_t size, std::size_t& got);
    Io write(const char* data, std::size_t size, std::size_t& put);

private:
    void removeLink();

    int master_ = -1;
    int slave_ = -1;
    std::string slaveName_;
    std::string link_;
};

}  // namespace devsim
