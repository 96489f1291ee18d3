/*
 * Puts the end of an update into words, an exit code and counts. outcomeText and outcomeExitCode
 * each switch on the outcome's kind, and a new kind needs a case in both so that the text and the
 * code agree. The smaller functions each word one sort of failure from plain values, so they can
 * be used where there is no UpdateOutcome, as for a worker that was killed or fell silent.
 */
#include "cli/OutcomeText.h"

#include "cli/ExitCode.h"

#include "platform/Serial.h"
#include "platform/SignalCloser.h"

namespace tovrel::cli {

QString outcomeText(const UpdateOutcome& outcome)
{
    // Rounded to the nearest second, not cut: 29600 ms is told as 30 s.
    const qint64 seconds = qRound64(outcome.msWithoutProgress / 1000.0);
    // Without a default, a compiler can warn of a kind that has no case.
    switch (outcome.kind) {
    case UpdateOutcome::Kind::Completed:
        return QString();
    case UpdateOutcome::Kind::Slipped:
        return QStringLiteral("the device gave ") + QString::number(outcome.answers) + QStringLiteral(" answers to ") +
               QString::number(outcome.copies) +
               QStringLiteral(" copies written (a stray XON, or a line answered twice) ") +
               whereText(outcome.line, outcome.lines) +
               QStringLiteral(", so an answer may have been taken for the wrong line; the device needs the update "
                              "again");
    case UpdateOutcome::Kind::Disconnected:
        return disconnectedText(outcome.port, true, outcome.line, outcome.lines);
    case UpdateOutcome::Kind::Stopped:
        return stoppedBySignalText(outcome.signal, outcome.line, outcome.lines);
    case UpdateOutcome::Kind::Silent:
        return silentDeviceText(seconds, outcome.line, outcome.lines);
    case UpdateOutcome::Kind::Refusing:
        return refusingDeviceText(outcome.line, outcome.refusals, seconds);
    case UpdateOutcome::Kind::OpenFailed:
        return openFailedText(outcome.port, outcome.path, outcome.openError);
    }
    return QString();
}

// For a signal this follows the shell's custom of 128 plus its number: SIGINT, 2, gives 130 and
// SIGTERM, 15, gives 143. Silent and Refusing share one code, so only the text tells them apart.
int outcomeExitCode(const UpdateOutcome& outcome)
{
    switch (outcome.kind) {
    case UpdateOutcome::Kind::Completed:
        return kCompleted;
    case UpdateOutcome::Kind::Slipped:
        return kAnswersOutnumberCopies;
    case UpdateOutcome::Kind::Disconnected:
        return kPortLost;
    case UpdateOutcome::Kind::Stopped:
        // A command line is stopped only by a signal; without one nothing of its own ended it.
        return outcome.signal > 0 ? 128 + outcome.signal : kInternalError;
    case UpdateOutcome::Kind::Silent:
    case UpdateOutcome::Kind::Refusing:
        return kTimedOut;
    case UpdateOutcome::Kind::OpenFailed:
        return kPortNotOpened;
    }
    return kInternalError;
}

// The values are matched by position, so they have to follow the order of the fields in Counts;
// two ints swapped would still compile.
Counts outcomeCounts(const UpdateOutcome& outcome)
{
    return Counts{outcome.line, outcome.accepted, outcome.lines, outcome.resent};
}

QString whereText(int line, int lines)
{
    if (line == 0)
        return QStringLiteral("before the first line");
    return QStringLiteral("at line ") + QString::number(line) + QStringLiteral(" of ") + QString::number(lines);
}

QString stoppedBySignalText(int signalNumber, int line, int lines)
{
    return QStringLiteral("stopped by ") + SignalCloser::name(signalNumber) + QLatin1Char(' ') + whereText(line, lines) +
           QStringLiteral("; the device needs the update again");
}

// Outside an update line and lines are ignored, and the device isn't said to need the update
// again.
QString disconnectedText(const QString& port, bool duringUpdate, int line, int lines)
{
    const QString lost = QStringLiteral("the device was disconnected from port ") + port;
    if (!duringUpdate)
        return lost;
    return lost + QLatin1Char(' ') + whereText(line, lines) + QStringLiteral("; it needs the update again");
}

QString silentDeviceText(qint64 seconds, int line, int lines)
{
    return QStringLiteral("no answer from the device for ") + QString::number(seconds) + QStringLiteral(" s ") +
           whereText(line, lines) + QStringLiteral("; check its power, cable and update mode");
}

QString refusingDeviceText(int line, int refused, qint64 seconds)
{
    return QStringLiteral("the device refused line ") + QString::number(line) + QLatin1Char(' ') +
           QString::number(refused) + QStringLiteral(" times in ") + QString::number(seconds) +
           QStringLiteral(" s; is the file meant for it?");
}

// The advice is added only when there is some for this code, so the text never ends in a bare
// semicolon.
QString openFailedText(const QString& port, const QString& path, int code)
{
    QString text = QStringLiteral("could not open port ") + port + QStringLiteral(" (") + path + QStringLiteral("): ") +
                   openFailureReason(code);
    const QString fix = openFailureFix(code);
    if (!fix.isEmpty())
        text += QStringLiteral("; ") + fix;
    return text;
}

QString workerKilledText(int signalNumber)
{
    return QStringLiteral("the worker for this port was killed by signal ") + QString::number(signalNumber);
}

QString workerWithoutOutcomeText()
{
    return QStringLiteral("the worker for this port ended without an outcome");
}

// Told to a tenth of a second: 12340 ms becomes 12.3 s.
QString workerSilentText(qint64 silentMs)
{
    return QStringLiteral("the worker for this port reported nothing for ") + QString::number(silentMs / 1000.0, 'f', 1) +
           QStringLiteral(" s (stopped or hung) and was ended");
}

} // namespace tovrel::cli
