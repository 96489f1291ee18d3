#include "cli/CheckCommand.h"

#include "cli/ArgumentText.h"
#include "cli/ExitCode.h"
#include "cli/JsonLine.h"
#include "platform/Sha256.h"
#include "update/UpdateFile.h"

#include <QFileInfo>

#include <cstdio>

namespace tovrel::cli {

QString refusalOf(UpdateFile& file, const QString& shown, const QString& source)
{
    QString refusal;
    if (!file.loadNative(toArgument(source), &refusal))
        return QStringLiteral("Could not read ") + printable(QFileInfo(shown).fileName()) + QStringLiteral(": ") +
               refusal;
    if (!file.hasLinesToSend())
        return printable(shown) + QStringLiteral(" has no line to send before the end mark ';'");
    return QString();
}

int checkFilesCommand(const Options& options)
{
    int code = kCompleted;
    for (const QString& name : options.files) {
        UpdateFile file;
        const QString refusal = refusalOf(file, name, name);
        const bool ok = refusal.isEmpty();
        if (!ok)
            code = kFileRefused;
        const QString sha256 =
            ok ? QString::fromLatin1(Sha256::hexOf(file.bytes()))
               : QString();
        QByteArray text;
        if (options.json) {
            text = JsonLine()
                       .add("event", "checked")
                       .add("file", printable(name))
                       .add("ok", ok)
                       .add("lines", ok ? QJsonValue(file.linesToSend()) : QJsonValue())
                       .add("sha256", ok ? QJsonValue(sha256) : QJsonValue())
                       .add("reason", ok ? QJsonValue() : QJsonValue(refusal))
                       .bytes();
        } else {
            text = (printable(name) +
                    (ok ? QStringLiteral(": ok, ") + QString::number(file.linesToSend()) +
                              QStringLiteral(" lines to send, sha256 ") + sha256
                        : QStringLiteral(": refused: ") + refusal) +
                    QLatin1Char('\n'))
                       .toLocal8Bit();
        }
        // Each file is said once judged, so a long list shows how far it got.
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
        std::fflush(stdout);
    }
    return code;
}

} // namespace tovrel::cli
