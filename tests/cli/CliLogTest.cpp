// --log as a bench keeps it: every run added to what was there, each starting with a line that
// says which tool, file and device it is about; a folder holds one log per port, even for one.
#include "CliRun.h"
#include "CliSupport.h"
#include "Devsim.h"
#include "E2eSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace tovrel::cli_test {
namespace {

using e2e::Devsim;

const QString kMissingPath = QStringLiteral("/nonexistent/ttyUSB9");

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// The header a run writes first, written out by hand but for its time stamp (with its zone); like
// every line, it names the port first.
QRegularExpression headerOf(const Firmware& firmware, const QString& port, const QString& path)
{
    const QByteArray sha = QCryptographicHash::hash(readAll(firmware.path), QCryptographicHash::Sha256).toHex();
    const QString fields = QStringLiteral("Tovrel Utility " TOVREL_EXPECTED_VERSION ": file ") + firmware.path +
                           QStringLiteral(", sha256 ") + QString::fromLatin1(sha) + QStringLiteral(", port ") + port +
                           QStringLiteral(" (") + path + QStringLiteral("), serial number -, USB path -");
    return QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) ") +
                              QRegularExpression::escape(port + QStringLiteral(": ") + fields) + QLatin1Char('$'));
}

// A re-run after a failed one (here a port that did not open) keeps the failed run's record, and
// whatever the file held before.
TEST(LogAppends, TwoRunsIntoOneLog_BothKeptEachWithItsHeader)
{
    Firmware firmware(3);
    Devsim device(expecting(firmware));
    const QString log = firmware.dir.filePath(QStringLiteral("bench.log"));
    e2e::writeFile(log, "kept from before\n");

    CliRun failed({QStringLiteral("update"), firmware.path, QStringLiteral("--port"),
                   QStringLiteral("usbserial-X=") + kMissingPath, QStringLiteral("--log"), log});
    EXPECT_EQ(failed.waitExit(), 5) << failed.said();
    CliRun completed({QStringLiteral("update"), firmware.path, QStringLiteral("--port"),
                      portFor(QStringLiteral("usbserial-T1"), device), QStringLiteral("--log"), log});
    EXPECT_EQ(completed.waitExit(), 0) << completed.said();
    EXPECT_TRUE(everyLineOnceInOrder(device, 3));

    const QList<QByteArray> entries = readAll(log).split('\n');
    ASSERT_GE(entries.size(), 5) << readAll(log).toStdString();
    EXPECT_EQ(entries[0], "kept from before");
    const QRegularExpression first = headerOf(firmware, QStringLiteral("usbserial-X"), kMissingPath);
    const QRegularExpression second = headerOf(firmware, QStringLiteral("usbserial-T1"), device.link());
    EXPECT_TRUE(first.match(QString::fromUtf8(entries[1])).hasMatch()) << entries[1].toStdString();
    EXPECT_TRUE(entries[2].contains(" failed (exit 5) with 0 lines accepted of 3 and 0 copies resent: "))
        << entries[2].toStdString();
    EXPECT_TRUE(second.match(QString::fromUtf8(entries[3])).hasMatch()) << entries[3].toStdString();
    // Only the second run wrote lines; its last entry says it completed.
    int headers = 0, writes = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        headers += entries[i].contains(" Tovrel Utility ");
        if (entries[i].contains(" write line ")) {
            ++writes;
            EXPECT_GT(i, 3) << entries[i].toStdString();
        }
    }
    EXPECT_EQ(headers, 2);
    EXPECT_EQ(writes, 3);
    EXPECT_TRUE(entries[entries.size() - 2].endsWith(" complete, 3 lines accepted of 3 and 0 copies resent")) << readAll(log).toStdString();
    EXPECT_TRUE(entries.back().isEmpty());
}

// --- A log folder ---------------------------------------------------------------------------

struct FolderCase {
    const char* name;
    QStringList ports;    // names; each port's path is missing, so it does not open
    bool folderExists;
    const char* folder;   // the --log value, in a temporary folder
    int code;
    QStringList files;    // the folder's files afterwards, written out by hand
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class LogFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(LogFolder, HoldsEachPortsLogNamedAfterItWithItsHeader)
{
    const FolderCase& c = GetParam();
    Firmware firmware(3);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QLatin1String(c.folder));
    if (c.folderExists) {
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    QStringList arguments{QStringLiteral("update"), firmware.path, QStringLiteral("--log"), folder};
    for (qsizetype i = 0; i < c.ports.size(); ++i)
        arguments << QStringLiteral("--port") << c.ports[i] + QLatin1Char('=') + kMissingPath + QString::number(i);
    CliRun run(arguments);
    EXPECT_EQ(run.waitExit(), c.code) << run.said();

    QStringList present = QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    present.sort();
    EXPECT_EQ(present, c.files);
    for (qsizetype i = 0; i < c.ports.size() && i < c.files.size(); ++i) {
        const QByteArray header = readAll(QDir(folder).filePath(c.files[i])).split('\n').front();
        EXPECT_TRUE(headerOf(firmware, c.ports[i], kMissingPath + QString::number(i))
                        .match(QString::fromUtf8(header))
                        .hasMatch())
            << header.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, LogFolder,
    ::testing::Values(
        FolderCase{"OnePortExistingFolder", {QStringLiteral("bench/1")}, true, "logs", 5,
                   {QStringLiteral("bench%2F1.log")}},
        FolderCase{"OnePortNewFolderEndingInSlash", {QStringLiteral("ttyUSB0")}, false, "new/logs/", 5,
                   {QStringLiteral("ttyUSB0.log")}},
        // Each worker writes its own port's header.
        FolderCase{"SeveralPorts", {QStringLiteral("ttyUSB0"), QStringLiteral("ttyUSB1")}, false, "several", 8,
                   {QStringLiteral("ttyUSB0.log"), QStringLiteral("ttyUSB1.log")}}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tovrel::cli_test
