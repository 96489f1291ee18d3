#pragma once

#include "platform/Timer.h"

#include <QByteArray>

#include <functional>
#include <memory>

namespace tovrel {

// Everything the device sends, framed: while an update runs, the bytes up to and with an XON
// are one answer; otherwise a chunk holding a CR is a data line, shown a moment later.
class AnswerFraming {
public:
    // What the framing holds, as a face reads it; a copy.
    struct Snapshot {
        // The last answer handed on (empty once it is judged), or what waited on the line when
        // the port opened.
        QByteArray answer;
        // Bytes gathered towards the next answer or chunk.
        QByteArray gathered;
        // The last chunk taken as a data line, and whether it waits to be shown.
        QByteArray dataLine;
        bool showingData = false;
        TimerState dataLineTimer;
    };

    explicit AnswerFraming(TimerFactory& timers);
    AnswerFraming(const AnswerFraming&) = delete;
    AnswerFraming& operator=(const AnswerFraming&) = delete;

    // A chunk from the device; `updating` says whether an update waits for its answers.
    void take(const QByteArray& bytes, bool updating);
    // What waited on the line when the port opened: held, never an answer nor shown.
    void waited(const QByteArray& bytes) { m_answer = bytes; }
    // The port went: what was gathered belongs to nothing now.
    void dropGathered() { m_gathered = QByteArray(); }
    // A data line waiting to be shown is dropped.
    void stopShowingData();
    Snapshot snapshot() const;

    std::function<void(const QByteArray& answer)> answerReady;
    std::function<void(const QByteArray& chunk)> dataLineReady;

private:
    void showDataLine();
    void dataLineDue();

    QByteArray m_answer;
    QByteArray m_gathered;
    QByteArray m_dataLine;
    bool m_showingData = false;
    std::unique_ptr<Timer> m_dataLineTimer;
};

} // namespace tovrel
