/*
 * Stands between a run's events and the reporter that renders them: events that change a port's
 * state are first noted in its PortOutcome, found by port name, and then forwarded. The ports must
 * be set before the events come, or there is no outcome to note them in, and the file's size and
 * digest before the run is closed. Closing writes the JSON report from these outcomes and then
 * hands the same ones to the summary.
 */
#include "cli/RunReport.h"

#include "program/Version.h"
#include "cli/ArgumentText.h"
#include "cli/ExitCode.h"
#include "cli/JsonLine.h"
#include "cli/JsonReporter.h"
#include "cli/Output.h"
#include "cli/RunLog.h"

#include <QFile>
#include <QSaveFile>

namespace tovrel::cli {

QString isoTimeWithZone(const QDateTime& time)
{
    // A local time alone names no zone; with its offset it is one instant wherever it is read.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// The start time is taken at construction, so the report's span includes whatever the run does
// before its first port starts. `inner` is held by reference and must outlive this object.
RunRecord::RunRecord(Reporter& inner, const QString& file, const QString& reportPath, bool summarize)
    : m_inner(inner), m_file(file), m_reportPath(reportPath), m_summarize(summarize),
      m_startedAt(QDateTime::currentDateTime())
{
}

QString RunRecord::setPorts(const std::vector<PortInfo>& ports)
{
    // Starts afresh: a second call drops every outcome noted so far. The order given here is the
    // order in the report and the summary.
    m_ports.clear();
    for (const PortInfo& port : ports) {
        PortOutcome outcome;
        outcome.port = port;
        m_ports.push_back(outcome);
    }
    if (m_reportPath.isEmpty())
        return QString();
    const QString onto = logOntoInput(m_reportPath, RunInputs{m_file, ports});
    if (onto.isEmpty())
        return QString();
    // Makes close() skip the report altogether, so the refused path is neither written nor
    // complained of again.
    m_reportRefused = true;
    // What the log's check found it to be (" is the update file NAME", " is the port NAME (PATH)"),
    // between the path it names and its last "; ...".
    const qsizetype is = QStringLiteral("--log ").size() + printable(m_reportPath).size();
    // With both paths "r" and printed as they are, `is` is 6 + 1 = 7 and the semicolon stands at
    // 28, so mid(7, 21) keeps " is the update file r".
    return QStringLiteral("--report ") + printable(m_reportPath) + onto.mid(is, onto.lastIndexOf(QLatin1Char(';')) - is) +
           QStringLiteral("; a report never writes over what the run reads.");
}

void RunRecord::setFile(qint64 size, const QString& sha256)
{
    m_size = size;
    m_sha256 = sha256;
}

// The report comes before the summary because its failure can still change the code the summary
// gives. Only kCompleted is replaced; a run that failed otherwise keeps its own code.
int RunRecord::close(int code, Output& err)
{
    if (!m_reportPath.isEmpty() && !m_reportRefused) {
        std::vector<PortInfo> ports;
        for (const PortOutcome& outcome : m_ports)
            ports.push_back(outcome.port);
        // Checked again, since the path may have come to name an input while the run went on.
        QString problem = logOntoInput(m_reportPath, RunInputs{m_file, ports});
        if (problem.isEmpty())
            problem = writeReport(code);
        if (!problem.isEmpty()) {
            m_inner.reportFailed(problem);
            err.write((QStringLiteral("tovrel-utility: ") + printable(problem) + QLatin1Char('\n')).toLocal8Bit());
            if (code == kCompleted)
                code = kLogNotWritten;
        }
    }
    if (m_summarize)
        m_inner.summary(code, m_ports);
    return code;
}

QString RunRecord::writeReport(int code) const
{
    std::vector<JsonLine> ports;
    for (const PortOutcome& outcome : m_ports)
        ports.push_back(outcomeObject(outcome));
    JsonLine file;
    // Without setFile() the size is still -1 and the digest empty; both are given as null, which
    // keeps an unknown size apart from a size of 0.
    file.add("name", printable(m_file))
        .add("size", m_size >= 0 ? QJsonValue(m_size) : QJsonValue())
        .add("sha256", m_sha256.isEmpty() ? QJsonValue() : QJsonValue(m_sha256));
    const QByteArray document = JsonLine()
                                    .add("tool", QString::fromLatin1(Version::kName))
                                    .add("version", QString::fromLatin1(Version::kVersion))
                                    .add("file", file)
                                    .add("started", isoTimeWithZone(m_startedAt))
                                    .add("ended", isoTimeWithZone(QDateTime::currentDateTime()))
                                    .add("code", code)
                                    .add("ports", ports)
                                    .bytes();
    // Whole or not at all: a run stopped half-way through writing leaves no half a report.
    QSaveFile report(QFile::decodeName(toArgument(m_reportPath)));
    // QSaveFile writes to a temporary file and only commit() puts it in place; if a step fails,
    // the later ones are not tried and a report already at that path stays as it was.
    if (!report.open(QIODevice::WriteOnly) || report.write(document) != document.size() || !report.commit())
        return QStringLiteral("the report ") + printable(m_reportPath) + QStringLiteral(" could not be written: ") +
               report.errorString();
    return QString();
}

// Null for a name that is not among the ports. The pointer leads into m_ports, so it must not be
// kept across setPorts().
PortOutcome* RunRecord::outcome(const QString& port)
{
    for (PortOutcome& outcome : m_ports) {
        if (outcome.port.name == port)
            return &outcome;
    }
    return nullptr;
}

void RunRecord::announce(const QString& port)
{
    m_inner.announce(port);
}

void RunRecord::started(const QString& port, const QString& path, int lines, const QString& sha256)
{
    if (PortOutcome* o = outcome(port))
        o->counts.lines = lines;
    m_inner.started(port, path, lines, sha256);
}

void RunRecord::progress(const QString& port, int line, int lines, double seconds)
{
    if (PortOutcome* o = outcome(port)) {
        // `line` counts accepted lines here, so Counts::line is left alone. These are running
        // figures: done() and failed() replace the counts whole.
        o->counts.accepted = line;
        o->counts.lines = lines;
        o->seconds = seconds;
    }
    m_inner.progress(port, line, lines, seconds);
}

void RunRecord::resend(const QString& port, int line, const QString& cause, int leftOut)
{
    if (PortOutcome* o = outcome(port))
        o->counts.resent += 1 + leftOut;
    m_inner.resend(port, line, cause, leftOut);
}

void RunRecord::done(const QString& port, const Counts& counts, double seconds)
{
    if (PortOutcome* o = outcome(port)) {
        o->ended = true;
        o->completed = true;
        o->code = kCompleted;
        o->counts = counts;
        o->seconds = seconds;
    }
    m_inner.done(port, counts, seconds);
}

void RunRecord::failed(const QString& port, int code, const QString& reason, const Counts& counts, double seconds)
{
    // A failure that names a port overwrites its outcome even if it had ended. One for the whole
    // run spares ended ports: with A done and B running, "all" marks only B as failed.
    auto record = [&](PortOutcome& o) {
        o.ended = true;
        o.completed = false;
        o.code = code;
        o.reason = reason;
        o.counts = counts;
        o.seconds = seconds;
    };
    if (PortOutcome* o = outcome(port)) {
        record(*o);
    } else {
        // Said of the run as a whole ("all", or before a port was chosen): every port not ended yet.
        for (PortOutcome& o : m_ports) {
            if (!o.ended)
                record(o);
        }
    }
    m_inner.failed(port, code, reason, counts, seconds);
}

// Has to come after done(), which sets `completed` and would put the code back to kCompleted. A
// failed port keeps its own code, and a completed one still counts as completed.
void RunRecord::logFailed(const QString& port, const QString& reason)
{
    // A lost log turns a completed port's 0 into 9, as its worker's exit code does.
    if (PortOutcome* o = outcome(port); o && o->completed)
        o->code = kLogNotWritten;
    m_inner.logFailed(port, reason);
}

void RunRecord::finish()
{
    m_inner.finish();
}

void RunRecord::summary(int code, const std::vector<PortOutcome>& ports)
{
    m_inner.summary(code, ports);
}

void RunRecord::reportFailed(const QString& reason)
{
    m_inner.reportFailed(reason);
}

} // namespace tovrel::cli
