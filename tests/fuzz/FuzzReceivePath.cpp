// Any sequence of chunks, in and out of update mode, with timer steps between them: no crash,
// one light change per chunk, READINGDATA exactly while its timer runs, and nothing written to
// the port outside an update. The engine alone: no application object, no widget.
#include "fakes/FakeSerial.h"
#include "fakes/VirtualClock.h"
#include "update/UpdateFile.h"
#include "update/UpdateJob.h"

#include <cstdint>
#include <cstdlib>

using namespace tovrel;
using namespace tovrel::testing;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct LightCount : LinkObserver {
    int changes = 0;
    void bytesArrived() override { ++changes; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FakeSerialSystem system;
    system.add(QStringLiteral("ttyUSB0"));
    VirtualClock clock;
    auto ownedSerial = std::make_unique<FakeSerial>();
    FakeSerial* serial = ownedSerial.get();
    UpdateFile file;
    UpdateJob job(system, std::move(ownedSerial), clock, file);
    Link& link = job.link();
    UpdateSession& session = job.session();
    LightCount light;
    job.setObservers(nullptr, &light);
    check(link.open(system.ports.front()));

    size_t at = 0;
    while (at < size) {
        const uint8_t op = data[at++];
        switch (op % 4) {
        case 0:
        case 1: {
            // A chunk of up to 31 bytes, taken from the input.
            const size_t n = std::min<size_t>(op / 4 % 32, size - at);
            const int before = light.changes;
            const size_t writes = serial->writes.size();
            const bool updating = session.snapshot().updating;
            serial->feed(QByteArray(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(n)));
            at += n;
            check(light.changes == before + 1);
            if (!updating)
                check(serial->writes.size() == writes);
            break;
        }
        case 2: {
            const size_t writes = serial->writes.size();
            const bool updating = session.snapshot().updating;
            clock.advance(op / 4 * 4);
            if (!updating)
                check(serial->writes.size() == writes);
            break;
        }
        case 3:
            // The update starts (its start command goes out) or stops, whatever the bytes so far.
            if (session.updating())
                session.stop();
            else
                session.start();
            break;
        }
        const AnswerFraming::Snapshot now = job.snapshot().received;
        check(now.showingData == now.dataLineTimer.enabled);
    }
    return 0;
}
