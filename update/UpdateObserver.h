#pragma once

#include "update/UpdateOutcome.h"

#include <QByteArray>
#include <QString>

namespace tovrel {

// What an update goes through, for the faces that render it (the window's controls, the command
// line's progress, events and log). Every function has an empty default so a face listens only to
// what it renders.
class UpdateObserver {
public:
    // Why a line was written.
    enum class Write { First, ResendSilence, ResendRefused };
    // How an answer (the bytes up to and with its XON) was taken.
    // Stale: it answers a copy of a line already accepted. Ignored: it answers no copy (none had
    // gone, or could have reached the device). Surplus: one answer more than copies written.
    enum class Answer { Accepted, Refused, Stale, Ignored, Surplus };

    virtual ~UpdateObserver() = default;

    // The update-start command has been written; `lines` countable lines are to go.
    virtual void updateStarted(int lines) { (void)lines; }
    // Row `row` (from 0) was written as `bytes` (its CR included).
    virtual void lineWritten(int row, const QByteArray& bytes, Write why) { (void)row, (void)bytes, (void)why; }
    // A resend that was due was held back because an earlier copy is still going out.
    virtual void resendHeld(int row) { (void)row; }
    virtual void answerJudged(const QByteArray& bytes, Answer how) { (void)bytes, (void)how; }
    // The update ended: completed, slipped, its port gone, or stopped (by the face, for a signal
    // or a device that made no progress); told once, and nothing more goes out after it.
    virtual void updateEnded(const UpdateOutcome& outcome) { (void)outcome; }
};

} // namespace tovrel
