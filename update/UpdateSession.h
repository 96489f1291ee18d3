#pragma once

#include "platform/Timer.h"
#include "update/UpdateObserver.h"

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <memory>

namespace tovrel {

class Serial;
class UpdateFile;

// One update of the device: the start command, then the file's rows one by one, each paced by the
// device's answer (ACK and XON accepts it, XON alone sends it again, silence sends it again every
// second), until the end mark or the last row. Answers pair with the copies written, in the order
// written. It knows no widget: what happens is told to its observer.
class UpdateSession {
public:
    UpdateSession(Serial& port, TimerFactory& timers, const UpdateFile& file);
    ~UpdateSession();
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    void setObserver(UpdateObserver* observer) { m_observer = observer ? observer : &m_noObserver; }

    // Writes the start command; the first row goes after the start delay. A new update starts from
    // the file's top; pressed again during one, the start command goes again and the update goes on.
    void btnUpdate_Action();
    // An answer from the device, the bytes up to and with its XON.
    void ProcessUpdateAnswer(const QByteArray& answer);
    // Ends the update where it stands: nothing more is written, the timers are off.
    void StopUpdate();
    // The lines the progress counts.
    int lines() const;

    std::unique_ptr<Timer> TimerSendFile;
    std::unique_ptr<Timer> TimerSendLine;
    // The line in flight with its CR.
    QByteArray OutString;
    // The rows written so far for the first time: the next row to go.
    std::int32_t SendFileRow = 0;
    bool FLASHUPDATE = false;

private:
    void TimerSendFile_Action();
    void GetNextLine();
    void WriteDatatoUSB();
    void TimerSendLine_Action();
    void ResendLine(UpdateObserver::Write why);
    void ReleaseNextLine();
    // A new update, or one that has ended: no earlier copy is waited for.
    void ForgetUnansweredCopies();
    void AwaitStaleAnswers(std::int64_t deviceTookMs);
    void CompleteUpdate();

    Serial& m_port;
    TimerFactory& m_timers;
    const UpdateFile& m_file;
    UpdateObserver m_noObserver;
    UpdateObserver* m_observer = &m_noObserver;
    // Why the next WriteDatatoUSB writes: told to the observer.
    UpdateObserver::Write m_writeCause = UpdateObserver::Write::First;
    // When each copy of the line in flight that is still unanswered was written, oldest first:
    // answers pair with the writes in the order they were written.
    std::deque<std::int64_t> m_unansweredSince;
    // The line is accepted, but earlier copies of it are still unanswered: the next line waits
    // for their answers, or for this timer to say that no more are coming.
    bool m_awaitingStaleAnswers = false;
    std::unique_ptr<Timer> m_staleAnswerSilence;
};

} // namespace tovrel
