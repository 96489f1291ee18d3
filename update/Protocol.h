#pragma once

#include "link/LineSettings.h"

#include <QByteArray>

#include <cstdint>

// The device's update handshake: its bytes and its times, in one place for the engine, the faces
// and the tools.
namespace tovrel::protocol {

constexpr char kEnq = 0x05;
constexpr char kAck = 0x06;
constexpr char kCr = 0x0D;
constexpr char kXon = 0x11;

// "RRMR" and ENQ, with no CR.
inline const QByteArray kUpdateStart = QByteArrayLiteral("RRMR\x05");
// A line holding this ends the update; it and the lines after it are never sent.
constexpr char kEndMark = ';';

// From the start command to the first line: the device's time to enter its update mode.
constexpr int kStartDelayMs = 2000;
// From an accepted answer to the next line.
constexpr int kNextLineMs = 1;
// Silence for this long sends the line again.
constexpr int kResendSilenceMs = 1000;
// How much later than the device's own time an answer may still arrive (the line, the system).
constexpr std::int64_t kAnswerJitterMs = 100;
// However long a copy took (it may have waited in a slow line's queue), a lost copy never holds
// the next line longer than this.
constexpr std::int64_t kMostStaleWaitMs = 5000;
// A data line is shown this long after the chunk that held its CR.
constexpr int kReadPacketDelayMs = 50;

// The device's line, where the port is opened.
using line::kBaudRate;
using line::kDataBits;
using line::kDeviceLine;
using line::kLineSettingsText;
using line::kStopBits;

} // namespace tovrel::protocol
