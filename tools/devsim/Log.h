#pragma once

#include "Clock.h"

#include <cstdio>
#include <string>

namespace devsim {

// Lowercase, two digits per byte: how the record shows bytes.
std::string toHex(const std::string& bytes);

// What the simulator tells about a run: the record and accepted files that
// tests read back, and the --verbose notes on stderr.
class Log {
public:
    explicit Log(bool verbose) : verbose_(verbose) {}
    ~Log() { close(); }

    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // A file that was asked for (non-empty path) must open; `started` is
    // when the notes count their milliseconds from.
    bool open(const std::string& recordPath, const std::string& acceptedPath, TimePoint started);
    void close();

    // Flushed at once, so an entry is in the file before anything it causes.
    void record(const std::string& entry);
    // The bytes of an accepted line, followed by its CR.
    void accept(const std::string& line);
    void note(const std::string& text) const;

private:
    bool verbose_;
    TimePoint started_{};
    std::FILE* record_ = nullptr;
    std::FILE* accepted_ = nullptr;
};

}  // namespace devsim
