/*
 * Runs the simulator as a child process and turns the files it writes into values a test can
 * compare. The constructor does not finish normally until the child has printed its ready line.
 * After that, results reach the test only through files in a temporary folder. Each query reads
 * its file afresh, so answers can grow while the child runs; for a final record, wait for exit or
 * stop it first.
 */
#include "Devsim.h"

#include "RigDriver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

namespace tovrel::e2e {

namespace {

// A file that cannot be opened reads as empty, so polling may begin before the simulator has
// created it.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

Devsim::Devsim(const QStringList& options, const QString& link)
{
    if (!m_dir.isValid())
        failTest(QStringLiteral("devsim: no temporary folder: ") + m_dir.errorString());
    m_link = link.isEmpty() ? m_dir.filePath(QStringLiteral("tovrel")) : link;
    m_recordPath = m_dir.filePath(QStringLiteral("record.log"));
    m_acceptedPath = m_dir.filePath(QStringLiteral("accepted.bin"));
    m_stderrPath = m_dir.filePath(QStringLiteral("stderr.txt"));

    // Must be set before the start to take effect. It keeps error text out of the ready line and
    // available for failure messages.
    m_process.setStandardErrorFile(m_stderrPath);
    m_process.start(QStringLiteral(TOVREL_DEVSIM_PATH),
                    QStringList{QStringLiteral("--link"), m_link, QStringLiteral("--record"), m_recordPath,
                                QStringLiteral("--accepted"), m_acceptedPath}
                        + options);
    if (!m_process.waitForStarted(kReadyTimeoutMs))
        failTest(QStringLiteral("cannot start %1: %2")
                     .arg(QStringLiteral(TOVREL_DEVSIM_PATH), m_process.errorString()));

    const QDeadlineTimer deadline(kReadyTimeoutMs);
    // Output may arrive in pieces, so this waits for a whole line. The short waits let an early
    // exit or the deadline end the loop.
    while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(100);
    const QByteArray line = m_process.readLine();
    if (line != "ready " + QFile::encodeName(m_link) + '\n')
        failTest(QStringLiteral("devsim did not report ready (got '%1'); stderr:\n%2")
                     .arg(QString::fromUtf8(line), standardError()));
}

Devsim::~Devsim()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // A polite stop comes first because the simulator removes its link on SIGTERM, which it cannot
    // do when killed.
    m_process.terminate();
    if (!m_process.waitForFinished(kStopTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(kStopTimeoutMs);
    }
}

void Devsim::stop(bool kill)
{
    if (kill)
        m_process.kill();
    else
        m_process.terminate();
    if (!m_process.waitForFinished(kStopTimeoutMs))
        failTest(QStringLiteral("devsim did not end after %1").arg(kill ? "SIGKILL" : "SIGTERM"));
}

bool Devsim::waitForExit(int timeoutMs)
{
    // The state is checked first because waitForFinished returns false for a process that has
    // already ended.
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
}

std::vector<DevsimEntry> Devsim::record() const
{
    std::vector<DevsimEntry> entries;
    const QList<QByteArray> lines = readAll(m_recordPath).split('\n');
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> words = line.split(' ');
        const QByteArray& word = words.first();
        // An empty line is recorded as "-", and a missing word also gives no bytes.
        auto bytesAt = [&words](int i) {
            return words.size() > i && words[i] != "-" ? QByteArray::fromHex(words[i]) : QByteArray();
        };
        DevsimEntry entry{DevsimEntry::Kind::End, {}, {}};
        if (word == "start" && words.size() == 1) {
            entry.kind = DevsimEntry::Kind::Start;
        } else if (word == "line" && words.size() == 3) {
            entry = {DevsimEntry::Kind::Line, bytesAt(1), QString::fromLatin1(words[2])};
        } else if (word == "line" && words.size() == 4 && words[2] == "unexpected") {
            // The fourth word is dropped; record() keeps only the received bytes.
            entry = {DevsimEntry::Kind::Line, bytesAt(1), QStringLiteral("unexpected")};
        } else if (word == "summary") {
            entry = {DevsimEntry::Kind::Summary, {}, QString::fromLatin1(line.mid(word.size() + 1))};
        } else if (word == "data" && words.size() == 2) {
            entry = {DevsimEntry::Kind::Data, bytesAt(1), {}};
        } else if (word == "partial" && words.size() == 2) {
            entry = {DevsimEntry::Kind::Partial, bytesAt(1), {}};
        } else if (word == "end" && words.size() == 1) {
            entry.kind = DevsimEntry::Kind::End;
        } else {
            failTest(QStringLiteral("devsim record has an entry this test does not know: ") +
                     QString::fromLatin1(line.left(200)));
        }
        entries.push_back(entry);
    }
    return entries;
}

std::vector<QByteArray> Devsim::receivedLines() const
{
    std::vector<QByteArray> lines;
    for (const DevsimEntry& entry : record()) {
        // Lost lines stay in record() but do not count as received.
        if (entry.kind == DevsimEntry::Kind::Line && entry.behaviour != QLatin1String("lost"))
            lines.push_back(entry.bytes);
    }
    return lines;
}

QByteArray Devsim::accepted() const
{
    return readAll(m_acceptedPath);
}

// On timeout this returns what has arrived, possibly too little, so the caller must still compare
// the result. It may also exceed the requested size.
QByteArray Devsim::waitForAccepted(qsizetype bytes, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray now = accepted();
    while (now.size() < bytes && !deadline.hasExpired()) {
        QThread::msleep(10);
        now = accepted();
    }
    return now;
}

QString Devsim::standardError() const
{
    return QString::fromUtf8(readAll(m_stderrPath));
}

} // namespace tovrel::e2e
