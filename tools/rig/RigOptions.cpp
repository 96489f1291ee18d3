/*
 * Walks the arguments once, collecting the interactive switch and the ports, and stops at the
 * first argument it cannot read.
 */
#include "RigOptions.h"

namespace tovrel::rig {

std::optional<RigOptions> parseRigOptions(const QStringList& arguments, QString* error)
{
    RigOptions options;
    // The first argument is the program itself.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--interactive")) {
            options.interactive = true;
            continue;
        }
        QString value;
        if (argument == QLatin1String("--port")) {
            if (i + 1 >= arguments.size()) {
                *error = QStringLiteral("--port needs NAME=PATH");
                return std::nullopt;
            }
            // Steps past the value as well, so the loop does not take it for an option.
            value = arguments[++i];
        } else if (argument.startsWith(QLatin1String("--port="))) {
            value = argument.mid(7);
        } else {
            *error = QStringLiteral("unknown argument: ") + argument;
            return std::nullopt;
        }
        // Names hold no '=', paths may.
        const qsizetype equals = value.indexOf(QLatin1Char('='));
        // Both sides must be non-empty: "A=/dev/x" has its '=' at 1 of 8 characters and passes,
        // "=/dev/x" gives 0, "A=" gives 2 >= 2, and no '=' gives -1.
        if (equals <= 0 || equals + 1 >= value.size()) {
            *error = QStringLiteral("--port needs NAME=PATH, not: ") + value;
            return std::nullopt;
        }
        options.ports.push_back({value.left(equals), value.mid(equals + 1)});
    }
    return options;
}

} // namespace tovrel::rig
