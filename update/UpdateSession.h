#pragma once

#include "platform/Timer.h"
#include "update/UpdateObserver.h"

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace tovrel {

class Serial;
class UpdateFile;

// One update of the device: the start command, then the file's rows one by one, each paced by the
// device's answer (ACK and XON accepts it, XON alone sends it again, silence sends it again every
// second), until the end mark or the last row. Answers pair with the copies written, in the order
// written. It knows no widget: what happens is told to its observer, and how an update ended to
// its owner, which knows the port.
class UpdateSession {
public:
    UpdateSession(Serial& port, TimerFactory& timers, const UpdateFile& file);
    ~UpdateSession();
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    // Where the update stands, as a face reads it; a copy, so nothing read here moves the update.
    struct Snapshot {
        // The rows written so far for the first time: the next row to go (the line in flight
        // from 1, once one has gone).
        std::int32_t row = 0;
        // The lines the update sends (those before the end mark).
        int lines = 0;
        // The lines the device has accepted, and the copies written again, in this update.
        int accepted = 0;
        int resent = 0;
        bool updating = false;
        // How long since the update last moved on (its first line, or the last accepted line),
        // and how often the line in flight was refused since it was first written: what a face
        // says of a device that is silent or refuses.
        std::int64_t msWithoutProgress = 0;
        int refusedCopies = 0;
        // Every line is accepted: the update waits out the device's silence before it is
        // complete, as an answer nobody asked for would show the pairing had slipped.
        bool confirmingEnd = false;
        // The line in flight with its CR.
        QByteArray lineInFlight;
        // The pacing timer (start delay, next line) and the resend timer.
        TimerState nextLineTimer;
        TimerState resendTimer;
    };

    // How the session itself ended an update, for its owner (the update job), which knows the port
    // and tells the faces the outcome.
    struct End {
        enum class How { Completed, Slipped, Stopped };
        How how = How::Stopped;
        // Completed: the rows written, each accepted. Slipped: answers heard against copies written.
        int linesSent = 0;
        int answers = 0;
        int copies = 0;
    };

    void setObserver(UpdateObserver* observer) { m_observer = observer ? observer : &m_noObserver; }
    void setEndHandler(std::function<void(const End&)> ended) { m_ended = std::move(ended); }

    // Writes the start command; the first row goes after the start delay. A new update starts from
    // the file's top; started again during one, the start command goes again and the update goes on.
    void start();
    // An answer from the device, the bytes up to and with its XON.
    void onAnswer(const QByteArray& answer);
    // Ends the update where it stands: nothing more is written, the timers are off.
    void stop();

    Snapshot snapshot() const;
    bool updating() const { return m_updating; }
    // The lines the update sends (those before the end mark).
    int lines() const;

private:
    void TimerSendFile_Action();
    void GetNextLine();
    void WriteDatatoUSB();
    void TimerSendLine_Action();
    std::int64_t msWithoutProgress() const;
    void ResendLine(UpdateObserver::Write why);
    void ReleaseNextLine();
    // A new update, or one that has ended: no earlier copy is waited for.
    void ForgetUnansweredCopies();
    // Copies of lines already accepted are still unanswered.
    bool StaleCopiesOutstanding() const;
    // The stale copies' answers are waited for as long as the device has been seen to take.
    void AwaitStaleAnswers();
    void StaleAnswersSilent();
    // No answer for longer than the device takes.
    int SilenceMs() const;
    // Notes `bytes` going out on a line of `baud` (0: no rate); when the last of them has left.
    std::int64_t LeaveWire(int baud, qsizetype bytes);
    // The copy an answer now would pair with cannot have reached the device yet: its bytes cannot
    // have crossed the line at the line's rate.
    bool BeforeItsCopyLeft(std::int64_t nowMs) const;
    void ConfirmEnd();
    void AwaitEndSilence();
    void EndSilent();
    void AnswersOutnumberCopies();
    void CompleteUpdate();
    void Ended(const End& end);

    Serial& m_port;
    TimerFactory& m_timers;
    const UpdateFile& m_file;
    std::unique_ptr<Timer> TimerSendFile;
    std::unique_ptr<Timer> TimerSendLine;
    // The line in flight with its CR.
    QByteArray OutString;
    // The rows written so far for the first time: the next row to go.
    std::int32_t SendFileRow = 0;
    bool m_updating = false;
    int m_resent = 0;
    int m_accepted = 0;
    UpdateObserver m_noObserver;
    UpdateObserver* m_observer = &m_noObserver;
    std::function<void(const End&)> m_ended;
    // Why the next WriteDatatoUSB writes: told to the observer.
    UpdateObserver::Write m_writeCause = UpdateObserver::Write::First;
    // Each copy written and not yet answered, oldest first: answers pair with the writes in the
    // order they were written, however late they come.
    struct Copy {
        std::int32_t row;
        std::int64_t writtenAtMs;
        // When its last byte could first have left the wire, in us; 0 on a line of no rate.
        std::int64_t leftAtUs;
    };
    std::deque<Copy> m_unanswered;
    // The last row the device accepted: answers to its copies, and earlier ones', are stale.
    std::int32_t m_acceptedRow = -1;
    std::int64_t m_lastAnswerAtMs = 0;
    std::int64_t m_progressAtMs = 0;
    // A line has been written in this update (a press of Update starts a new one).
    bool m_lineWritten = false;
    // Answers are judged against copies: never more answers than copies written.
    std::int64_t m_copiesWritten = 0;
    std::int64_t m_answersHeard = 0;
    // When what was written so far could first all have left the wire, in us.
    std::int64_t m_wireFreeAtUs = 0;
    // An ACK came sooner than the line's rate allows: no answer is judged by the wire any more.
    bool m_rateUntrusted = false;
    bool m_confirmingEnd = false;
    std::unique_ptr<Timer> m_endSilence;
    int m_refusedCopies = 0;
    // The longest the device has taken over one copy in this update.
    std::int64_t m_mostDeviceMs = 0;
    // The line is accepted, but copies of it are still unanswered: the next line waits for their
    // answers, for their silence, or at most kMostStaleWaitMs.
    bool m_awaitingStaleAnswers = false;
    // No answer for longer than the device takes: the stale copies were lost on the way.
    std::unique_ptr<Timer> m_staleAnswerSilence;
    // The next line goes, while the stale copies' answers are still paired as they come.
    std::unique_ptr<Timer> m_staleWaitCap;
};

} // namespace tovrel
