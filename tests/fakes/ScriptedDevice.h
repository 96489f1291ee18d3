#pragma once

#include "fakes/FakeSerial.h"
#include "fakes/VirtualClock.h"

#include <QByteArray>
#include <QList>

#include <functional>

namespace tovrel::testing {

// A device played on the virtual clock: after every millisecond, each line newly written to the
// fake port (the start command aside) goes to the script, and the script's reply, if any, is fed
// back at once. For a device whose answers need their own times, see the pairing tests.
class ScriptedDevice {
public:
    // The reply to `line`, the `n`th received (from 1, resends included); empty for none.
    using Script = std::function<QByteArray(const QByteArray& line, int n)>;

    ScriptedDevice(VirtualClock& clock, FakeSerial& serial) : m_clock(clock), m_serial(serial) {}

    // Plays `script` for as long as `going` says the update runs, and at most `maxMs`.
    void run(const Script& script, const std::function<bool()>& going, int maxMs)
    {
        static const QByteArray kStart("RRMR\x05", 5);
        for (int ms = 0; ms < maxMs && going(); ++ms) {
            m_clock.advance(1);
            for (; m_seen < m_serial.writes.size(); ++m_seen) {
                const QByteArray written = m_serial.writes[m_seen];
                if (written == kStart)
                    continue;
                received << written;
                const QByteArray reply = script(written, static_cast<int>(received.size()));
                if (!reply.isEmpty())
                    m_serial.feed(reply);
            }
        }
    }

    // Every line the device received, in order.
    QList<QByteArray> received;

private:
    VirtualClock& m_clock;
    FakeSerial& m_serial;
    size_t m_seen = 0;
};

} // namespace tovrel::testing
