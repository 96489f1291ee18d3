/*
 * Turns the command line into an Options value or an error text. parseOptions() walks the
 * arguments left to right, fetching and checking values through small lambdas, and hands
 * behaviours to parseBehaviour() and data text to unescape(). Rules that tie two options together
 * wait until the arguments are all read, so the order they were given in does not matter there.
 * The expected lines are loaded last, and the refused line numbers are then checked against them.
 */
#include "Options.h"

#include "Expectation.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace devsim {

namespace {

// A day: any longer delay is surely a typo, and the cap keeps the timer
// arithmetic far from overflow.
constexpr long kMaxMs = 24L * 60 * 60 * 1000;
// An FTDI chip's latency timer is one byte of milliseconds.
constexpr long kMaxLatencyTimerMs = 255;

// Both limits are included, and `out` is written only on success, so a refused number leaves the
// default in place.
bool parseNumber(const std::string& text, long min, long max, long& out)
{
    // strtol would also take signs and leading blanks.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    // strtol reports overflow through errno but does not clear it on success, so an old error
    // would make a good number fail.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The test of *end refuses trailing text: "50ms" stops at the 'm'.
    if (errno != 0 || *end != '\0' || value < min || value > max)
        return false;
    out = value;
    return true;
}

// Takes either letter case; -1 marks a character that is no hex digit.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// The words match the table in parseBehaviour(), so a name parses back to the same behaviour; a
// new kind needs an entry in both.
std::string Behaviour::name() const
{
    switch (kind) {
    case Kind::Ack: return "ack";
    case Kind::Nak: return "nak";
    case Kind::Silent: return "silent";
    case Kind::Noise: return "noise";
    case Kind::Split: return "split:" + std::to_string(ms);
    case Kind::XonFirst: return "xon-first:" + std::to_string(ms);
    case Kind::Double: return "double:" + std::to_string(ms);
    case Kind::Delay: return "delay:" + std::to_string(ms);
    }
    return "?";
}

// Decided by exclusion: a kind added to the enum counts as accepted unless it is named here.
bool Behaviour::accepts() const
{
    return kind != Kind::Nak && kind != Kind::Silent;
}

// Reads "word" or "word:ms". The result is empty for an unknown word, a delay on a word that takes
// none, or a delay that is malformed or missing where required.
std::optional<Behaviour> parseBehaviour(const std::string& text)
{
    const auto colon = text.find(':');
    // Without a colon the length is npos, so the word is the whole text.
    const std::string word = text.substr(0, colon);
    const bool hasMs = colon != std::string::npos;

    struct Entry {
        const char* word;
        Behaviour::Kind kind;
        long defaultMs;  // -1: takes no delay; 0: delay required
    };
    static const Entry entries[] = {
        {"ack", Behaviour::Kind::Ack, -1},
        {"nak", Behaviour::Kind::Nak, -1},
        {"silent", Behaviour::Kind::Silent, -1},
        {"noise", Behaviour::Kind::Noise, -1},
        {"split", Behaviour::Kind::Split, 50},
        {"xon-first", Behaviour::Kind::XonFirst, 50},
        {"double", Behaviour::Kind::Double, 20},
        {"delay", Behaviour::Kind::Delay, 0},
    };

    for (const Entry& e : entries) {
        if (word != e.word)
            continue;
        Behaviour b;
        b.kind = e.kind;
        // Even a bare colon counts as a delay here, so "ack:" is refused like "ack:5".
        if (e.defaultMs < 0)
            return hasMs ? std::nullopt : std::optional<Behaviour>(b);
        // "split" alone becomes 50 ms, while "delay" alone has no default to fall back on and is
        // refused.
        if (!hasMs) {
            if (e.defaultMs == 0)
                return std::nullopt;
            b.ms = e.defaultMs;
            return b;
        }
        // "split:" leaves an empty number, which parseNumber() refuses; an explicit zero such as
        // "delay:0" is valid.
        if (!parseNumber(text.substr(colon + 1), 0, kMaxMs, b.ms))
            return std::nullopt;
        return b;
    }
    return std::nullopt;
}

// After a failure `out` holds whatever was decoded up to the bad escape, so callers must check the
// result before using it.
bool unescape(const std::string& text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            // Both digits must exist. In "\x4" the x is at index 1 and the size is 3, so 1 + 2
            // reaches the end and the escape is refused.
            if (i + 2 >= text.size())
                return false;
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            // "\x1b" gives 1 * 16 + 11 = 27.
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

// Stops at the first error with `error` set, when `out` may be partly filled. Help returns as soon
// as it is reached, so neither later arguments nor the closing checks are looked at.
ParseOutcome parseOptions(int argc, char** argv, Options& out, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasInlineValue = false;
        if (arg.rfind("--", 0) == 0) {
            // Splits at the first '=' only, so "--data=a=b" has the value "a=b".
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg.resize(eq);
                hasInlineValue = true;
            }
        }

        // For options that are only on or off: "--verbose=1" is an error.
        auto flag = [&]() {
            if (hasInlineValue)
                error = arg + " takes no value";
            return !hasInlineValue;
        };
        auto takeValue = [&]() {
            if (hasInlineValue)
                return true;
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            // Moving i here keeps the outer loop from reading the value as an option. The next
            // argument is taken even if it starts with a dash.
            value = argv[++i];
            return true;
        };
        auto number = [&](long min, long max, long& target) {
            if (!takeValue())
                return false;
            if (!parseNumber(value, min, max, target)) {
                error = arg + ": not a number in " + std::to_string(min) + ".."
                        + std::to_string(max) + ": '" + value + "'";
                return false;
            }
            return true;
        };
        constexpr long kMaxCount = std::numeric_limits<int>::max();

        bool ok = true;
        if (arg == "--help" || arg == "-h") {
            return ParseOutcome::Help;
        } else if (arg == "--link") {
            ok = takeValue();
            out.link = value;
        } else if (arg == "--record") {
            ok = takeValue();
            out.recordPath = value;
        } else if (arg == "--accepted") {
            ok = takeValue();
            out.acceptedPath = value;
        } else if (arg == "--script") {
            ok = takeValue();
            // A repeated --script replaces the earlier one, unlike --data, whose lines add up.
            out.script.clear();
            std::size_t begin = 0;
            while (ok) {
                const auto comma = value.find(',', begin);
                // For "ack,split:20" the first comma is at 3, giving "ack"; the next search starts
                // at 4 and finds none, and the oversized length is cut to the rest, "split:20". An
                // empty item, as in "ack,,nak", is a bad behaviour.
                const std::string item = value.substr(begin, comma - begin);
                const auto b = parseBehaviour(item);
                if (!b) {
                    error = "--script: bad behaviour '" + item + "'";
                    ok = false;
                    break;
                }
                out.script.push_back(*b);
                if (comma == std::string::npos)
                    break;
                begin = comma + 1;
            }
        } else if (arg == "--default") {
            ok = takeValue();
            if (ok) {
                const auto b = parseBehaviour(value);
                if (!b) {
                    error = "--default: bad behaviour '" + value + "'";
                    ok = false;
                } else {
                    out.fallback = *b;
                }
            }
        } else if (arg == "--baud") {
            // Zero is allowed and means the same as leaving the option out: no line speed is
            // emulated.
            ok = number(0, 100000000, out.baud);
        } else if (arg == "--adapter-latency") {
            ok = number(1, kMaxLatencyTimerMs, out.adapterLatencyMs);
        } else if (arg == "--slow-read") {
            ok = flag();
            out.slowRead = true;
        } else if (arg == "--update-timeout") {
            ok = number(0, kMaxMs, out.updateTimeoutMs);
        } else if (arg == "--xon-storm") {
            ok = number(1, kMaxMs, out.xonStormMs);
        } else if (arg == "--data") {
            ok = takeValue();
            std::string bytes;
            if (ok && !unescape(value, bytes)) {
                error = "--data: bad escape in '" + value + "'";
                ok = false;
            }
            if (ok)
                out.dataLines.push_back(bytes);
        } else if (arg == "--data-interval") {
            ok = number(0, kMaxMs, out.dataIntervalMs);
        } else if (arg == "--data-count") {
            // Zero sends no data lines at all; the unlimited default of -1 cannot be typed, since
            // signs are refused.
            ok = number(0, kMaxCount, out.dataCount);
        } else if (arg == "--chunk") {
            ok = number(0, kMaxCount, out.chunk);
        } else if (arg == "--chunk-gap") {
            ok = number(0, kMaxMs, out.chunkGapMs);
        } else if (arg == "--data-delay") {
            ok = number(0, kMaxMs, out.dataDelayMs);
        } else if (arg == "--flood") {
            ok = flag();
            out.flood = true;
        } else if (arg == "--process-ms") {
            ok = number(0, kMaxMs, out.processMs);
        } else if (arg == "--expect") {
            ok = takeValue();
            out.expectPath = value;
        } else if (arg == "--refuse-line") {
            // Each use adds one more line number to the list.
            long n = 0;
            ok = number(1, kMaxCount, n);
            out.refuseLines.push_back(n);
        } else if (arg == "--lose-line") {
            long n = 0;
            ok = number(1, kMaxCount, n);
            out.loseLines.push_back(n);
        } else if (arg == "--unplug-after-lines") {
            ok = number(0, kMaxCount, out.unplugAfterLines);
        } else if (arg == "--report-accepted") {
            ok = number(1, kMaxCount, out.reportAccepted);
        } else if (arg == "--verbose") {
            ok = flag();
            out.verbose = true;
        } else {
            error = "unknown argument '" + arg + "'";
            ok = false;
        }
        if (!ok)
            return ParseOutcome::Error;
    }

    if (out.link.empty()) {
        error = "--link PATH is required";
        return ParseOutcome::Error;
    }
    // Slow reading is paced by the time one byte takes on the line, which exists only with a baud
    // rate.
    if (out.slowRead && out.baud == 0) {
        error = "--slow-read needs --baud N with N above 0";
        return ParseOutcome::Error;
    }
    // Flood text goes straight to the output buffer, past the step that holds bytes back for the
    // adapter's latency.
    if (out.flood && out.adapterLatencyMs > 0) {
        error = "--adapter-latency cannot be combined with --flood";
        return ParseOutcome::Error;
    }
    // Refusals are carried out by the expectation check, which the simulator sets up only when
    // there is a file.
    if (!out.refuseLines.empty() && out.expectPath.empty()) {
        error = "--refuse-line needs --expect FILE";
        return ParseOutcome::Error;
    }
    if (!out.expectPath.empty()) {
        std::string why;
        if (!loadExpectedLines(out.expectPath, out.expectLines, why)) {
            error = "--expect: " + why;
            return ParseOutcome::Error;
        }
        for (const long n : out.refuseLines) {
            if (static_cast<std::size_t>(n) > out.expectLines.size()) {
                error = "--refuse-line " + std::to_string(n) + ": the file has "
                        + std::to_string(out.expectLines.size()) + " lines before its end mark";
                return ParseOutcome::Error;
            }
        }
    }
    return ParseOutcome::Run;
}

}  // namespace devsim
