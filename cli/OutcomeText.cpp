#include "cli/OutcomeText.h"

#include "platform/Serial.h"
#include "platform/SignalCloser.h"

namespace tovrel::cli {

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

QString workerSilentText(qint64 silentMs)
{
    return QStringLiteral("the worker for this port reported nothing for ") + QString::number(silentMs / 1000.0, 'f', 1) +
           QStringLiteral(" s (stopped or hung) and was ended");
}

} // namespace tovrel::cli
