#pragma once

#include "fakes/FakeSerial.h"
#include "fakes/VirtualClock.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace tovrel::testing {

// A device played on the virtual clock: after every millisecond, each line newly written to the
// fake port (the start command aside) goes to the script, and the script's reply, if any, is fed
// back when it is due: at once, unless the device takes time over the line. A device takes one
// line at a time, so a line that arrives while it is busy waits its turn.
//
// Copies are counted from 1 as they are written (the start command aside), lost ones included:
// `lose`, `strayAfter` and `answerTwice` name them so. The script sees only the lines that arrive.
class ScriptedDevice {
public:
    // The device's answer to one line: its bytes (none: silence), how long the device takes over
    // the line before it answers, and what to do the moment the answer goes out.
    struct Reply {
        Reply() = default;
        Reply(QByteArray replyBytes, int afterMs = 0, std::function<void()> whenSent = {})
            : bytes(std::move(replyBytes)), tookMs(afterMs), sent(std::move(whenSent))
        {}
        QByteArray bytes;
        int tookMs = 0;
        std::function<void()> sent;
    };

    // The reply to `line`, the `n`th received (from 1, resends included).
    using Script = std::function<Reply(const QByteArray& line, int n)>;

    ScriptedDevice(VirtualClock& clock, FakeSerial& serial) : m_clock(clock), m_serial(serial) {}

    // A line of `baud` between host and device: a copy arrives only once its bytes (10 bits each,
    // the start command's too) have crossed it, back to back. 0, as a pty: at once.
    void setWireBaud(int baud) { m_wireBaud = baud; }
    // The copy never reaches the device.
    void lose(int copy) { m_lost.insert(copy); }
    // `bytes` of the device's own, `ms` after the copy was written (0: after the play began).
    void strayAfter(int copy, int ms, const QByteArray& bytes) { m_strays[copy].push_back({ms, bytes}); }
    // The device sends its answer to the copy a second time, `apartMs` after the first.
    void answerTwice(int copy, int apartMs) { m_twice[copy] = apartMs; }

    // Plays `script` for as long as `going` says the update runs, and at most `maxMs`.
    void run(const Script& script, const std::function<bool()>& going, std::int64_t maxMs)
    {
        strays(0);
        for (std::int64_t ms = 0; ms < maxMs && going(); ++ms) {
            m_clock.advance(1);
            // A reply fed back may make the host write again at once (a refusal's resend): that
            // copy is taken in the same millisecond. A host and a device that refuse and resend
            // without end go on in the next one, so the clock still runs out.
            for (int round = 0; round < kMostRoundsAMs; ++round) {
                take(script);
                feedDue();
                if (m_seen == m_serial.writes.size())
                    break;
            }
        }
    }

    // Every line the device received, in order, and the virtual time each was written.
    QList<QByteArray> received;
    std::vector<std::int64_t> writtenAt;

private:
    static constexpr int kMostRoundsAMs = 10;

    struct Due {
        QByteArray bytes;
        std::function<void()> sent;
    };

    void strays(int copy)
    {
        const auto found = m_strays.find(copy);
        if (found == m_strays.end())
            return;
        for (const auto& [ms, bytes] : found->second)
            m_due.emplace(m_clock.now() + ms, Due{bytes, {}});
    }

    void take(const Script& script)
    {
        static const QByteArray kStart("RRMR\x05", 5);
        for (; m_seen < m_serial.writes.size(); ++m_seen) {
            const QByteArray written = m_serial.writes[m_seen];
            const std::int64_t now = m_clock.now();
            std::int64_t arrives = now;
            if (m_wireBaud > 0) {
                m_wireFreeUs = std::max(m_wireFreeUs, now * 1000) + written.size() * 10 * 1000000LL / m_wireBaud;
                arrives = (m_wireFreeUs + 999) / 1000;
            }
            if (written == kStart)
                continue;
            ++m_copies;
            strays(m_copies);
            if (m_lost.count(m_copies) > 0)
                continue;
            received << written;
            writtenAt.push_back(now);
            Reply reply = script(written, static_cast<int>(received.size()));
            m_busyUntil = std::max(m_busyUntil, arrives) + reply.tookMs;
            if (reply.bytes.isEmpty())
                continue;
            m_due.emplace(m_busyUntil, Due{reply.bytes, std::move(reply.sent)});
            const auto twice = m_twice.find(m_copies);
            if (twice != m_twice.end())
                m_due.emplace(m_busyUntil + twice->second, Due{reply.bytes, {}});
        }
    }

    void feedDue()
    {
        while (!m_due.empty() && m_due.begin()->first <= m_clock.now()) {
            const Due due = m_due.begin()->second;
            m_due.erase(m_due.begin());
            if (due.sent)
                due.sent();
            m_serial.feed(due.bytes);
        }
    }

    VirtualClock& m_clock;
    FakeSerial& m_serial;
    size_t m_seen = 0;
    int m_copies = 0;
    int m_wireBaud = 0;
    std::int64_t m_wireFreeUs = 0;
    std::int64_t m_busyUntil = 0;
    std::set<int> m_lost;
    std::map<int, std::vector<std::pair<int, QByteArray>>> m_strays;
    std::map<int, int> m_twice;
    // Replies and strays by the time they go out; those due at once in the order they were made.
    std::multimap<std::int64_t, Due> m_due;
};

} // namespace tovrel::testing
