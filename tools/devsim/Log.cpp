/*
 * Writes a run's trace to as many as two files and, when verbose, to stderr. open() sets the files
 * and the time that notes count from, so it comes before the other calls. An entry given to
 * record() also goes through note(), whether or not a record file is open.
 */
#include "Log.h"

#include <cerrno>
#include <cstring>

namespace devsim {

std::string toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Where char is signed, byte 0xf0 would be negative and its shift would index outside the
        // table; unsigned, it gives 15 and 0, so "f0".
        const auto b = static_cast<unsigned char>(c);
        hex += digits[b >> 4];
        hex += digits[b & 0x0f];
    }
    return hex;
}

bool Log::open(const std::string& recordPath, const std::string& acceptedPath, TimePoint started)
{
    started_ = started;
    auto openOutput = [](const std::string& path, std::FILE*& file) {
        if (path.empty())
            return true;
        file = std::fopen(path.c_str(), "wb");
        if (!file)
            std::fprintf(stderr, "tovrel-devsim: %s: %s\n", path.c_str(), std::strerror(errno));
        return file != nullptr;
    };
    return openOutput(recordPath, record_) && openOutput(acceptedPath, accepted_);
}

void Log::close()
{
    if (record_)
        std::fclose(record_);
    if (accepted_)
        std::fclose(accepted_);
    // Null again, so the destructor's close() after an explicit one closes nothing twice.
    record_ = accepted_ = nullptr;
}

void Log::record(const std::string& entry)
{
    note(entry);
    if (!record_)
        return;
    std::fputs(entry.c_str(), record_);
    std::fputc('\n', record_);
    std::fflush(record_);
}

void Log::accept(const std::string& line)
{
    if (!accepted_)
        return;
    // Written by length, because fputs would stop at a zero byte.
    std::fwrite(line.data(), 1, line.size(), accepted_);
    std::fputc('\r', accepted_);
    std::fflush(accepted_);
}

void Log::note(const std::string& text) const
{
    if (!verbose_)
        return;
    using std::chrono::milliseconds;
    const auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - started_).count();
    std::fprintf(stderr, "devsim %7lld ms  %s\n", static_cast<long long>(ms), text.c_str());
}

}  // namespace devsim
