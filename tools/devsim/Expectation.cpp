/*
 * Turns an update file into a list of lines and judges received lines against a cursor into that
 * list. judge moves the cursor only on an accepted line and remembers that line's index to
 * recognise copies; restart rewinds both. Used-up refusals and the repeat and unexpected counters
 * survive a restart, so they cover the whole run.
 */
#include "Expectation.h"

#include "Log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace devsim {

namespace {

// The dash keeps an empty line visible as a field of its own in the record.
std::string shown(const std::string& line)
{
    return line.empty() ? "-" : toHex(line);
}

}  // namespace

bool loadExpectedLines(const std::string& path, std::vector<std::string>& lines,
                       std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string content;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0)
        content.append(buf, n);
    // A directory opens but does not read.
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may overwrite errno.
    const int readErrno = errno;
    std::fclose(file);
    if (failed) {
        error = path + ": " + std::strerror(readErrno);
        return false;
    }

    lines.clear();
    std::size_t pos = 0;
    while (pos < content.size()) {
        const std::size_t end = content.find_first_of("\r\n", pos);
        // Without a further line end, end is npos and substr clamps the huge length to the rest of
        // the content.
        const std::string line = content.substr(pos, end - pos);
        if (line.find(';') != std::string::npos)
            break;
        lines.push_back(line);
        if (end == std::string::npos)
            break;
        pos = end + 1;
        // CR LF counts as one line end: "a\r\n\r\nb" gives "a", an empty line and "b", not extra
        // empty lines.
        if (content[end] == '\r' && pos < content.size() && content[pos] == '\n')
            ++pos;
    }
    return true;
}

Expectation::Expectation(std::vector<std::string> lines, const std::vector<long>& refuse)
    : lines_(std::move(lines))
{
    for (const long n : refuse)
        refuse_.insert(static_cast<std::size_t>(n - 1));
}

void Expectation::restart()
{
    next_ = 0;
    lastAccepted_.reset();
}

Expectation::Verdict Expectation::judge(const std::string& line, bool accepts)
{
    Verdict verdict;
    // Taken as the next line first: a file may hold the same line twice in a row.
    if (next_ < lines_.size() && line == lines_[next_]) {
        // erase returns 1 only the first time, and next_ stays put, so the resent copy is judged
        // as the next line again and can be accepted.
        if (refuse_.erase(next_) > 0) {
            verdict.kind = Verdict::Kind::Refused;
        } else if (accepts) {
            // When the answer carries no ACK the verdict is still Next but the cursor stays, so a
            // resend matches the same line.
            lastAccepted_ = next_++;
        }
        return verdict;
    }
    if (lastAccepted_ && line == lines_[*lastAccepted_]) {
        ++repeats_;
        verdict.kind = Verdict::Kind::Repeat;
        return verdict;
    }
    ++unexpected_;
    verdict.kind = Verdict::Kind::Unexpected;
    verdict.expected = next_ < lines_.size() ? shown(lines_[next_]) : "past-end";
    return verdict;
}

std::string Expectation::summary() const
{
    return "accepted " + std::to_string(next_) + " of " + std::to_string(lines_.size())
           + " repeats " + std::to_string(repeats_) + " unexpected "
           + std::to_string(unexpected_);
}

}  // namespace devsim
