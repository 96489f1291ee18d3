#pragma once

#include <QString>

#include <cstdint>

namespace tovrel {

// What ended an update, or stopped one short, as the engine tells it once: each face words it
// with a function of its own and builds nothing of it from other calls.
struct UpdateOutcome {
    enum class Kind {
        // Every line before the end mark was accepted.
        Completed,
        // The device gave more answers than copies were written: which lines it took cannot be told.
        Slipped,
        // The port went (unplugged, hung up) while the update ran.
        Disconnected,
        // Stopped by a signal (`signal`), or by the person (`signal` 0).
        Stopped,
        // No line accepted for as long as the face waits: a device that says nothing, or one that
        // refuses the line in flight (`refusals` times).
        Silent,
        Refusing,
        // The port did not open (`openError`, the serial service's code): no update began.
        OpenFailed,
    };

    Kind kind = Kind::Completed;
    // The port's name as the user knows it, and the path opened.
    QString port;
    QString path;
    // The line in flight (from 1; 0 before the first is written) of the `lines` to send.
    int line = 0;
    int lines = 0;
    // Lines the device accepted, and copies written again, in this update.
    int accepted = 0;
    int resent = 0;
    // How long since the update last moved on (its first line, or the last accepted line), and how
    // often the line in flight was refused since it was first written.
    std::int64_t msWithoutProgress = 0;
    int refusals = 0;
    // Slipped: answers heard against copies written.
    int answers = 0;
    int copies = 0;
    int signal = 0;
    int openError = 0;
};

} // namespace tovrel
