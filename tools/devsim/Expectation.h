#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace devsim {

// The update file's lines as the host is meant to send them: split at LF,
// CR LF or CR, up to (not including) the first line that holds ';'. A line
// end at the very end makes no extra empty line. False on a read error.
bool loadExpectedLines(const std::string& path, std::vector<std::string>& lines,
                       std::string& error);

// --expect: checks that the lines the device accepts are the file's lines in
// order, so a test sees a line that was skipped, sent twice or sent to the
// wrong place in the file.
class Expectation {
public:
    struct Verdict {
        enum class Kind { Next, Repeat, Unexpected, Refused };

        Kind kind = Kind::Next;
        // Unexpected: what was expected instead, as the record shows it.
        std::string expected;
    };

    // `refuse`: file line numbers, from 1, refused the first time each comes
    // as the next expected line.
    Expectation(std::vector<std::string> lines, const std::vector<long>& refuse);

    // A start command: the file is expected again from its first line.
    void restart();
    // `accepts`: whether the answer the line would get carries an ACK; only
    // then does the next expected line count as accepted.
    Verdict judge(const std::string& line, bool accepts);

    // "accepted A of N repeats R unexpected U": A is how far into the file
    // the device got since the last start; R and U count over the run.
    std::string summary() const;

private:
    std::vector<std::string> lines_;
    std::set<std::size_t> refuse_;  // indexes from 0, removed once refused
    std::size_t next_ = 0;
    std::optional<std::size_t> lastAccepted_;
    long repeats_ = 0;
    long unexpected_ = 0;
};

}  // namespace devsim
