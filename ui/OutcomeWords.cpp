/*
 * Turns the state or the end of an update into the sentences the window shows. windowOutcomeText
 * picks the sentence by the outcome's kind and hands on the fields it needs; the other functions
 * can also be called directly with the same facts. None of them keeps state. In the stop and
 * disconnect sentences a line of 0 means that no line had been written yet.
 */
#include "ui/OutcomeWords.h"

#include "platform/Serial.h"
#include "platform/SignalCloser.h"

namespace tovrel {

QString windowOutcomeText(const UpdateOutcome& outcome)
{
    // Whole seconds, rounded down: 12,900 ms reads as 12 s.
    const std::int64_t seconds = outcome.msWithoutProgress / 1000;
    switch (outcome.kind) {
    case UpdateOutcome::Kind::Completed:
        return QStringLiteral("Tovrel update complete!");
    case UpdateOutcome::Kind::Slipped:
        // All three values go into one arg call, so a port name that contains something like %2 is
        // not taken for a place to fill.
        return QStringLiteral("Update not complete: the device on %1 gave %2 answers to %3 lines sent, so an answer "
                              "may have been taken for the wrong line. The device needs the update again: press "
                              "Update.")
            .arg(outcome.port, QString::number(outcome.answers), QString::number(outcome.copies));
    case UpdateOutcome::Kind::Disconnected:
        return windowDisconnectedText(outcome.port, true, outcome.line, outcome.lines);
    case UpdateOutcome::Kind::Stopped:
        // With signal 0 the text is empty, and the caller has nothing to say.
        return outcome.signal != 0 ? windowStoppedBySignalText(outcome.signal, outcome.line, outcome.lines) : QString();
    case UpdateOutcome::Kind::Silent:
        return windowSilentDeviceText(outcome.port, seconds);
    case UpdateOutcome::Kind::Refusing:
        return windowRefusingDeviceText(outcome.port, outcome.line, outcome.refusals, seconds);
    case UpdateOutcome::Kind::OpenFailed:
        return windowOpenFailedText(outcome.port, outcome.openError);
    }
    return QString();
}

QString windowStoppedBySignalText(int signalNumber, int line, int lines)
{
    return QStringLiteral("stopped by ") + SignalCloser::name(signalNumber) +
           (line > 0 ? QStringLiteral(" at line ") + QString::number(line) + QStringLiteral(" of ") + QString::number(lines)
                     : QStringLiteral(" before the first line")) +
           QStringLiteral("; the device needs the update again");
}

QString windowDisconnectedText(const QString& port, bool duringUpdate, int line, int lines)
{
    QString text = QStringLiteral("Tovrel disconnected from port %1").arg(port);
    if (!duringUpdate)
        return text + QStringLiteral(". Connect again when it is back.");
    // The numbers are filled into their own piece before it is joined on, so a percent sign in the
    // port name already in the text is left alone.
    text += line > 0 ? QStringLiteral(" at line %1 of %2.").arg(line).arg(lines) : QStringLiteral(" before the first line.");
    return text + QStringLiteral(" The device needs the update again: connect and press Update.");
}

QString windowSilentDeviceText(const QString& port, std::int64_t seconds)
{
    return QStringLiteral("No answer from the device on %1 for %2 s, still trying. Check its power, cable and update "
                          "mode.")
        .arg(port, QString::number(seconds));
}

QString windowRefusingDeviceText(const QString& port, int line, int refused, std::int64_t seconds)
{
    return QStringLiteral("The device on %1 refused line %2 %3 times in %4 s, still trying. Is the file meant for it?")
        .arg(port, QString::number(line), QString::number(refused), QString::number(seconds));
}

QString windowOpenFailedText(const QString& port, int code)
{
    return QStringLiteral("Could not open port %1: %2").arg(port, openFailureMeaning(code));
}

} // namespace tovrel
