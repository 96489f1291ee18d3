#pragma once

#include <optional>
#include <string>
#include <vector>

namespace devsim {

// How the simulated device answers one received update line.
struct Behaviour {
    enum class Kind { Ack, Nak, Silent, Split, XonFirst, Double, Noise, Delay };

    Kind kind = Kind::Ack;
    long ms = 0;

    // Canonical spelling with its delay filled in, e.g. "split:50"; this is
    // what the record log shows.
    std::string name() const;
    // Whether the answer contains an ACK, i.e. the line counts as accepted.
    bool accepts() const;
};

std::optional<Behaviour> parseBehaviour(const std::string& text);

// Turns \r \n \t \\ \xHH into their bytes; false on a malformed escape.
bool unescape(const std::string& text, std::string& out);

struct Options {
    std::string link;
    std::string recordPath;
    std::string acceptedPath;

    std::vector<Behaviour> script;
    Behaviour fallback;

    long baud = 0;
    bool slowRead = false;  // only with a baud rate
    long adapterLatencyMs = 0;  // 0: sent bytes reach the host at once
    long updateTimeoutMs = 0;
    long xonStormMs = 0;  // 0: no storm

    std::vector<std::string> dataLines;  // unescaped, without their CR
    long dataIntervalMs = 200;
    long dataCount = -1;  // -1: unlimited
    long chunk = 0;       // 0: whole line in one write
    long chunkGapMs = 5;
    long dataDelayMs = 100;
    bool flood = false;

    long processMs = 0;  // 0: each line answered on its own, at once
    std::string expectPath;
    std::vector<std::string> expectLines;  // loaded from expectPath
    std::vector<long> refuseLines;         // file line numbers, from 1
    std::vector<long> loseLines;           // update lines on the wire, from 1

    long unplugAfterLines = 0;  // 0: never
    long reportAccepted = 0;    // 0: no report
    bool verbose = false;
};

enum class ParseOutcome { Run, Help, Error };

ParseOutcome parseOptions(int argc, char** argv, Options& out, std::string& error);

const char* helpText();

}  // namespace devsim
