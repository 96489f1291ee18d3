// Where --report may go: a report replaces a regular file whole, so whatever else is at its path
// (a device node, a FIFO, a socket, a folder, the run's own log) is refused before a port opens
// and left as it was; a link is judged by what it names, and written through, never replaced.
#include "CliRun.h"
#include "CliSupport.h"
#include "Devsim.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace tovrel::cli_test {
namespace {

using e2e::Devsim;

QByteArray bytesOf(const QString& path)
{
    return QFile::encodeName(path);
}

// The file type at `path` itself (a link as a link); 0 when nothing is there.
mode_t typeAt(const QString& path)
{
    struct stat st {};
    return ::lstat(bytesOf(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

bool makeLink(const QString& target, const QString& at)
{
    return ::symlink(bytesOf(target).constData(), bytesOf(at).constData()) == 0;
}

// A socket's node stays on disk after its socket is closed.
bool makeSocket(const QString& at)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = bytesOf(at);
    if (fd < 0 || static_cast<size_t>(name.size()) >= sizeof address.sun_path)
        return false;
    std::copy(name.begin(), name.end(), address.sun_path);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// A character device of its own in the test's folder (the null device's numbers): a run that
// replaced it replaces only the test's node, never the system's /dev/null.
bool makeNullDevice(const QString& at)
{
    return ::mknod(bytesOf(at).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

struct RefusedCase {
    const char* name;
    // Makes what is at the report's path in `dir`; returns the --report value, or "" when this
    // system cannot make it (a character device without the right to make one).
    std::function<QString(const QTemporaryDir& dir)> make;
    const char* says;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class ReportPathRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ReportPathRefused, BadUsageBeforeAnyPortAndLeftAsItWas)
{
    const RefusedCase& c = GetParam();
    Firmware firmware;
    Devsim device(expecting(firmware));
    QTemporaryDir dir;
    const QString report = c.make(dir);
    if (report.isEmpty())
        GTEST_SKIP() << "this system cannot make a device node here";
    const mode_t before = typeAt(report);
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"),
                portFor(QStringLiteral("ttyUSB0"), device), QStringLiteral("--report"), report});
    EXPECT_EQ(run.waitExit(), 2) << run.said();
    EXPECT_TRUE(run.err().contains(("--report " + bytesOf(report) + c.says))) << run.said();
    EXPECT_EQ(run.err().count('\n'), 1) << run.said();
    EXPECT_EQ(typeAt(report), before) << "what was at the report's path was replaced";
    EXPECT_TRUE(device.record().empty()) << "the device received something";
}

INSTANTIATE_TEST_SUITE_P(
    NotARegularFile, ReportPathRefused,
    ::testing::Values(
        RefusedCase{"CharacterDevice",
                    [](const QTemporaryDir& dir) {
                        const QString node = dir.filePath(QStringLiteral("null"));
                        return makeNullDevice(node) ? node : QString();
                    },
                    " is a character device; a report replaces only a regular file"},
        RefusedCase{"Fifo",
                    [](const QTemporaryDir& dir) {
                        const QString fifo = dir.filePath(QStringLiteral("report.fifo"));
                        EXPECT_EQ(::mkfifo(bytesOf(fifo).constData(), 0644), 0);
                        return fifo;
                    },
                    " is a FIFO; "},
        RefusedCase{"Socket",
                    [](const QTemporaryDir& dir) {
                        const QString socket = dir.filePath(QStringLiteral("report.sock"));
                        EXPECT_TRUE(makeSocket(socket));
                        return socket;
                    },
                    " is a socket; "},
        RefusedCase{"Folder",
                    [](const QTemporaryDir& dir) {
                        const QString folder = dir.filePath(QStringLiteral("reports"));
                        EXPECT_TRUE(QDir().mkdir(folder));
                        return folder;
                    },
                    " is a folder; "},
        RefusedCase{"NameEndingInASlash",
                    [](const QTemporaryDir& dir) { return dir.filePath(QStringLiteral("reports/")); },
                    " names a folder; "},
        // Judged by what it names: the link would be left, the FIFO replaced through it.
        RefusedCase{"LinkToAFifo",
                    [](const QTemporaryDir& dir) {
                        const QString fifo = dir.filePath(QStringLiteral("report.fifo"));
                        const QString link = dir.filePath(QStringLiteral("report.json"));
                        EXPECT_EQ(::mkfifo(bytesOf(fifo).constData(), 0644), 0);
                        EXPECT_TRUE(makeLink(fifo, link));
                        return link;
                    },
                    " names "},
        RefusedCase{"LinkToACharacterDevice",
                    [](const QTemporaryDir& dir) {
                        const QString node = dir.filePath(QStringLiteral("null"));
                        const QString link = dir.filePath(QStringLiteral("report.json"));
                        if (!makeNullDevice(node))
                            return QString();
                        EXPECT_TRUE(makeLink(node, link));
                        return link;
                    },
                    " names "},
        RefusedCase{"LinkLoop",
                    [](const QTemporaryDir& dir) {
                        const QString a = dir.filePath(QStringLiteral("a.json"));
                        const QString b = dir.filePath(QStringLiteral("b.json"));
                        EXPECT_TRUE(makeLink(b, a));
                        EXPECT_TRUE(makeLink(a, b));
                        return a;
                    },
                    " cannot be followed: "}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Told to a program as a `failed` event with code 2, then the summary; a link's words name what
// it links to.
TEST(ReportPathWords, LinkToAFifo_FailedEventNamesWhatItLinksTo)
{
    Firmware firmware;
    Devsim device(expecting(firmware));
    const QString fifo = firmware.dir.filePath(QStringLiteral("report.fifo"));
    const QString link = firmware.dir.filePath(QStringLiteral("report.json"));
    ASSERT_EQ(::mkfifo(bytesOf(fifo).constData(), 0644), 0);
    ASSERT_TRUE(makeLink(fifo, link));
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"),
                portFor(QStringLiteral("ttyUSB0"), device), QStringLiteral("--report"), link, QStringLiteral("--json")});
    EXPECT_EQ(run.waitExit(), 2) << run.said();
    const QJsonObject failed = QJsonDocument::fromJson(run.lines().front().second).object();
    EXPECT_EQ(failed.value(QStringLiteral("event")).toString(), QStringLiteral("failed")) << run.said();
    EXPECT_EQ(failed.value(QStringLiteral("code")).toInt(), 2) << run.said();
    EXPECT_EQ(failed.value(QStringLiteral("reason")).toString(),
              QStringLiteral("--report ") + link + QStringLiteral(" names ") + QFileInfo(fifo).canonicalFilePath() +
                  QStringLiteral(", a FIFO; a report replaces only a regular file (or makes a new one)."))
        << run.said();
    const QJsonObject summary = QJsonDocument::fromJson(run.lines().back().second).object();
    EXPECT_EQ(summary.value(QStringLiteral("event")).toString(), QStringLiteral("summary")) << run.said();
    EXPECT_EQ(summary.value(QStringLiteral("code")).toInt(), 2) << run.said();
    EXPECT_EQ(typeAt(fifo), static_cast<mode_t>(S_IFIFO));
    EXPECT_TRUE(device.record().empty()) << "the device received something";
}

struct LinkCase {
    const char* name;
    bool targetThere;   // a regular file with an earlier report; else the link points at nothing yet
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class ReportThroughALink : public ::testing::TestWithParam<LinkCase> {};

// A link to a regular file, or to one not made yet: the report is written where it points and
// the link stays a link.
TEST_P(ReportThroughALink, IsWrittenWhereItPoints_TheLinkStays)
{
    Firmware firmware;
    Devsim device(expecting(firmware));
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkdir(dir.filePath(QStringLiteral("reports"))));
    const QString target = dir.filePath(QStringLiteral("reports/last.json"));
    const QString link = dir.filePath(QStringLiteral("report.json"));
    if (GetParam().targetThere) {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an earlier report\n");
    }
    // Relative, as a link made by hand usually is: it points from the link's own folder.
    ASSERT_TRUE(makeLink(QStringLiteral("reports/last.json"), link));
    CliRun run({QStringLiteral("update"), firmware.path, QStringLiteral("--port"),
                portFor(QStringLiteral("ttyUSB0"), device), QStringLiteral("--report"), link});
    ASSERT_EQ(run.waitExit(), 0) << run.said();
    EXPECT_TRUE(everyLineOnceInOrder(device, 10));
    EXPECT_EQ(typeAt(link), static_cast<mode_t>(S_IFLNK)) << "the link was replaced";
    EXPECT_EQ(typeAt(target), static_cast<mode_t>(S_IFREG));
    const QJsonObject report = QJsonDocument::fromJson(contentOf(target)).object();
    EXPECT_EQ(report.value(QStringLiteral("code")).toInt(-1), 0) << contentOf(target).toStdString();
    EXPECT_EQ(report.value(QStringLiteral("tool")).toString(), QStringLiteral("Tovrel Utility"));
}

INSTANTIATE_TEST_SUITE_P(Links, ReportThroughALink,
                         ::testing::Values(LinkCase{"ToARegularFile", true}, LinkCase{"ToAFileNotThereYet", false}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// --- The report onto the log --------------------------------------------------------------------

struct OntoLogCase {
    const char* name;
    bool severalPorts;
    // Makes what the case needs in `dir`; returns {--log, --report}.
    std::function<QStringList(const QTemporaryDir& dir)> paths;
    // The log the report would have replaced, relative to `dir`.
    const char* log;
    bool logThere;   // with an earlier run in it, which must stay
};

void PrintTo(const OntoLogCase& c, std::ostream* os) { *os << c.name; }

class ReportOntoTheLog : public ::testing::TestWithParam<OntoLogCase> {};

const QByteArray kEarlierRun = "2026-12-31T23:59:59.000 an earlier run's line\n";

// A log is never emptied: a report that would be one of the run's logs, spelt however, is bad
// usage before a port opens, and the log keeps what earlier runs wrote.
TEST_P(ReportOntoTheLog, BadUsage_TheLogKeepsItsEarlierRuns)
{
    const OntoLogCase& c = GetParam();
    Firmware firmware;
    Devsim device(expecting(firmware));
    Devsim other(expecting(firmware));
    QTemporaryDir dir;
    const QString log = dir.filePath(QLatin1String(c.log));
    if (c.logThere) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(log).path()));
        QFile earlier(log);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write(kEarlierRun);
    }
    const QStringList paths = c.paths(dir);
    QStringList arguments{QStringLiteral("update"), firmware.path, QStringLiteral("--port"),
                          portFor(QStringLiteral("ttyUSB0"), device)};
    if (c.severalPorts)
        arguments << QStringLiteral("--port") << portFor(QStringLiteral("ttyUSB1"), other);
    arguments << QStringLiteral("--log") << paths[0] << QStringLiteral("--report") << paths[1];
    CliRun run(arguments);
    EXPECT_EQ(run.waitExit(), 2) << run.said();
    EXPECT_TRUE((run.out() + run.err()).contains("--report " + bytesOf(paths[1]) + " is the log ")) << run.said();
    if (c.logThere)
        EXPECT_EQ(contentOf(log), kEarlierRun);
    else
        EXPECT_FALSE(QFile::exists(log)) << "a report was written at the log's place";
    EXPECT_TRUE(device.record().empty()) << "the device received something";
    EXPECT_TRUE(other.record().empty()) << "the other device received something";
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, ReportOntoTheLog,
    ::testing::Values(
        OntoLogCase{"SameNameNotThereYet", false,
                    [](const QTemporaryDir& d) {
                        return QStringList{d.filePath(QStringLiteral("run.log")), d.filePath(QStringLiteral("run.log"))};
                    },
                    "run.log", false},
        OntoLogCase{"SameNameWithEarlierRuns", false,
                    [](const QTemporaryDir& d) {
                        return QStringList{d.filePath(QStringLiteral("run.log")), d.filePath(QStringLiteral("run.log"))};
                    },
                    "run.log", true},
        OntoLogCase{"OtherSpellingNotThereYet", false,
                    [](const QTemporaryDir& d) {
                        return QStringList{d.filePath(QStringLiteral("run.log")),
                                           d.path() + QStringLiteral("//./run.log")};
                    },
                    "run.log", false},
        OntoLogCase{"HardLinkToTheLog", false,
                    [](const QTemporaryDir& d) {
                        const QString linked = d.filePath(QStringLiteral("report.json"));
                        EXPECT_EQ(::link(bytesOf(d.filePath(QStringLiteral("run.log"))).constData(),
                                         bytesOf(linked).constData()),
                                  0);
                        return QStringList{d.filePath(QStringLiteral("run.log")), linked};
                    },
                    "run.log", true},
        // The folder is made by the run: the port's log there is ttyUSB0.log.
        OntoLogCase{"InALogFolderNotThereYet", false,
                    [](const QTemporaryDir& d) {
                        return QStringList{d.filePath(QStringLiteral("logs/")),
                                           d.filePath(QStringLiteral("logs/ttyUSB0.log"))};
                    },
                    "logs/ttyUSB0.log", false},
        OntoLogCase{"ThroughALinkToTheLogFolder", false,
                    [](const QTemporaryDir& d) {
                        EXPECT_TRUE(QDir().mkdir(d.filePath(QStringLiteral("logs"))));
                        EXPECT_TRUE(makeLink(d.filePath(QStringLiteral("logs")), d.filePath(QStringLiteral("latest"))));
                        return QStringList{d.filePath(QStringLiteral("logs")),
                                           d.filePath(QStringLiteral("latest/ttyUSB0.log"))};
                    },
                    "logs/ttyUSB0.log", false},
        OntoLogCase{"TheSecondPortsLog", true,
                    [](const QTemporaryDir& d) {
                        return QStringList{d.filePath(QStringLiteral("logs")),
                                           d.filePath(QStringLiteral("logs/ttyUSB1.log"))};
                    },
                    "logs/ttyUSB1.log", true}),
    [](const ::testing::TestParamInfo<OntoLogCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tovrel::cli_test
