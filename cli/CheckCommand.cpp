#include "cli/CheckCommand.h"

#include "cli/ArgumentText.h"
#include "cli/ExitCode.h"
#include "cli/JsonLine.h"
#include "platform/Sha256Behind.h"
#include "update/UpdateFile.h"

#include <QFileInfo>

#include <cstdio>

namespace tovrel::cli {

namespace {

// Why a file that was read (`read` false: `refusal` says why not) cannot be sent, or empty.
QString refusalOf(bool read, const QString& refusal, int rows, int linesToSend, const QString& shown)
{
    if (!read)
        return QStringLiteral("Could not read ") + printable(QFileInfo(shown).fileName()) + QStringLiteral(": ") +
               refusal;
    if (rows == 0)
        return printable(shown) + QStringLiteral(" is empty: it has no line to send");
    if (linesToSend == 0)
        return printable(shown) + QStringLiteral(" has no line to send before the end mark ';'");
    return QString();
}

// The file's pieces are read into the digest's rooms, judged here while the digest takes them
// on its own thread: the two passes over the bytes run side by side.
class DigestedPieces : public UpdateFile::Pieces {
public:
    explicit DigestedPieces(qint64 fileBytes) : m_digest(static_cast<std::uint64_t>(fileBytes < 0 ? 0 : fileBytes)) {}
    char* room(qsizetype* capacity) override
    {
        *capacity = static_cast<qsizetype>(m_digest.pieceBytes());
        return m_digest.room();
    }
    void took(qsizetype size) override { m_digest.took(static_cast<std::size_t>(size)); }
    QByteArray hex() { return m_digest.hex(); }

private:
    Sha256Behind m_digest;
};

} // namespace

QString refusalOf(UpdateFile& file, const QString& shown, const QString& source)
{
    QString refusal;
    const bool read = file.loadNative(toArgument(source), &refusal);
    return refusalOf(read, refusal, read ? file.rowCount() : 0, read ? file.linesToSend() : 0, shown);
}

int checkFilesCommand(const Options& options)
{
    int code = kCompleted;
    for (const QString& name : options.files) {
        // Judged as update judges it, but never held: the digest is taken of each piece as it is
        // read, so a file of any size costs a few pieces of it.
        DigestedPieces digest(QFileInfo(name).size());
        UpdateFile::Judgement judged;
        QString reason;
        const bool read = UpdateFile::judgeNative(toArgument(name), digest, &judged, &reason);
        const QString refusal = refusalOf(read, reason, judged.rows, judged.linesToSend, name);
        const bool ok = refusal.isEmpty();
        if (!ok)
            code = kFileRefused;
        const QString sha256 = ok ? QString::fromLatin1(digest.hex()) : QString();
        QByteArray text;
        if (options.json) {
            text = JsonLine()
                       .add("event", "checked")
                       .add("file", printable(name))
                       .add("ok", ok)
                       .add("lines", ok ? QJsonValue(judged.linesToSend) : QJsonValue())
                       .add("sha256", ok ? QJsonValue(sha256) : QJsonValue())
                       .add("reason", ok ? QJsonValue() : QJsonValue(refusal))
                       .bytes();
        } else {
            text = (printable(name) +
                    (ok ? QStringLiteral(": ok, ") + QString::number(judged.linesToSend) +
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
