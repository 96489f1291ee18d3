/*
 * Turns a signal's number into readable text.
 */
#include "platform/SignalCloser.h"

#include <csignal>

namespace tovrel {

QString SignalCloser::name(int number)
{
    switch (number) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
#ifdef SIGHUP
    // Windows does not define SIGHUP; there 1 takes the default and gives "signal 1".
    case SIGHUP:
        return QStringLiteral("SIGHUP");
#endif
    default:
        return QStringLiteral("signal ") + QString::number(number);
    }
}

} // namespace tovrel
