// Any sequence of chunks, in and out of update mode, with timer steps between them: no crash,
// one light change per chunk, READINGDATA exactly while its timer runs, and nothing written to
// the port outside an update.
#include "fakes/FakeDesktop.h"
#include "fakes/FakeSerial.h"
#include "fakes/VirtualClock.h"
#include "ui/Oval.h"
#include "ui/Window1.h"

#include <QApplication>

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

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FakeSerialSystem system;
    system.add(QStringLiteral("ttyUSB0"));
    VirtualClock clock;
    FakeDesktop desktop;
    auto ownedSerial = std::make_unique<FakeSerial>();
    FakeSerial* serial = ownedSerial.get();
    std::unique_ptr<Window1> window = Window1::Create(Services{&system, std::move(ownedSerial), &clock, &desktop});
    check(serial->IsOpen());

    size_t at = 0;
    while (at < size) {
        const uint8_t op = data[at++];
        switch (op % 4) {
        case 0:
        case 1: {
            // A chunk of up to 31 bytes, taken from the input.
            const size_t n = std::min<size_t>(op / 4 % 32, size - at);
            const QRgb before = window->Oval1->FillColor().rgb();
            const size_t writes = serial->writes.size();
            const bool updating = window->FLASHUPDATE;
            serial->feed(QByteArray(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(n)));
            at += n;
            check(window->Oval1->FillColor().rgb() != before);
            if (!updating)
                check(serial->writes.size() == writes);
            break;
        }
        case 2: {
            const size_t writes = serial->writes.size();
            const bool updating = window->FLASHUPDATE;
            clock.advance(op / 4 * 4);
            if (!updating)
                check(serial->writes.size() == writes);
            break;
        }
        case 3:
            window->FLASHUPDATE = !window->FLASHUPDATE;
            break;
        }
        check(window->READINGDATA == window->TimerReadDravinePacket->Enabled());
    }
    return 0;
}
