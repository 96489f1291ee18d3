#pragma once

#include <string>
#include <vector>

namespace devsim {

// What the bytes from the host amount to, as the device sees them.
struct RxEvent {
    enum class Kind { Partial, Start, Line, Data };

    Kind kind;
    std::string bytes;  // Line: without its CR; Data: with its CR, if any
};

// Splits the host's byte stream into start commands, update lines and data.
// Knows nothing about time or I/O so the same rules hold however the bytes
// were chunked by the pty.
class Receiver {
public:
    void feed(char byte, std::vector<RxEvent>& out);

    // Outside update mode, hands out the gathered bytes as data, except a
    // trailing piece that a later byte could still turn into a start command.
    void flushData(std::vector<RxEvent>& out);
    bool hasDataToFlush() const;

    bool inUpdate() const { return update_; }
    void leaveUpdate() { update_ = false; }

private:
    std::size_t startPrefixAtEnd() const;

    std::string pending_;
    bool update_ = false;
};

}  // namespace devsim
