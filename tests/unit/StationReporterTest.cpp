// A station's lines as its two reporters write them, byte for byte: for a program, a worker's
// event passed on with the device it is about added at its end (its own time kept), an outcome
// said for a worker that gave none; for a person, each device named by what it is, then where.
#include "cli/HumanReporter.h"
#include "cli/JsonReporter.h"
#include "cli/Output.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace tovrel::testing {
namespace {

using cli::StationDevice;
using cli::StationOutcome;

// What a reporter wrote to one of its outputs: a temporary file read back once it is all out.
class Written {
public:
    // Members are initialised in the order they are declared, so the directory exists before the
    // file is opened in it, and the file before Output is given its descriptor. Keep that order if
    // a member is added. "wb+" lets the handle be read back as well as written.
    Written()
        : m_file(std::fopen(QFile::encodeName(m_dir.filePath(QStringLiteral("written"))).constData(), "wb+")),
          m_output(std::make_unique<cli::Output>(fileno(m_file)))
    {
    }
    ~Written()
    {
        // Output goes first, while its descriptor is still open; left to the members' own
        // destruction it would outlive the fclose below. The directory is removed last, once the
        // file in it is closed.
        m_output.reset();
        std::fclose(m_file);
    }
    cli::Output& output() { return *m_output; }
    QByteArray bytes()
    {
        // Output is flushed before the rewind, so that what it still holds reaches the file before
        // the reading starts.
        m_output->flush();
        std::fflush(m_file);
        std::rewind(m_file);
        QByteArray all;
        char buffer[4096];
        // n is the count actually read, so a short last block adds only its own bytes: 5000 bytes
        // come as 4096, then 904. A count of zero ends the loop.
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0;)
            all.append(buffer, static_cast<qsizetype>(n));
        return all;
    }

private:
    QTemporaryDir m_dir;
    std::FILE* m_file;
    std::unique_ptr<cli::Output> m_output;
};

StationDevice loop()
{
    StationDevice device;
    // The key equals the serial number, and a person sees it once: "LOOP1 (ttyUSB0, usb 1-1.4,
    // fixture4)".
    device.key = QStringLiteral("LOOP1");
    device.port = SerialPort(QStringLiteral("ttyUSB0"), QStringLiteral("/dev/ttyUSB0"));
    device.port.serialNumber = QStringLiteral("LOOP1");
    device.port.usbPath = QStringLiteral("1-1.4");
    device.label = QStringLiteral("fixture4");
    return device;
}

// A device with no USB serial number or path: its port and path name it.
StationDevice plain()
{
    StationDevice device;
    // The key already holds port and path, so a person sees it alone, with no further brackets.
    // Serial number, USB path and label stay unset and come out as null in JSON.
    device.key = QStringLiteral("ttyACM0 (/dev/ttyACM0)");
    device.port = SerialPort(QStringLiteral("ttyACM0"), QStringLiteral("/dev/ttyACM0"));
    return device;
}

// "time":"...": an event's own time, now, in UTC to the millisecond.
const QString kNow = QStringLiteral("\"time\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\"");

TEST(JsonStationReporter, AWorkersEventKeepsItsFieldsAndTimeWithTheDeviceAddedAtItsEnd)
{
    Written out, err;
    cli::JsonStationReporter reporter(out.output(), err.output());
    const QByteArray progress = "{\"event\":\"progress\",\"port\":\"ttyUSB0\",\"line\":3,\"lines\":20,\"seconds\":1.5,"
                                "\"time\":\"2027-01-04T01:02:03.456Z\"}";
    // The event is passed both parsed and as raw bytes. QJsonObject keeps its keys sorted, so the
    // order expected below (event, port, line) has to come from the raw bytes.
    reporter.workerSaid(loop(), QJsonDocument::fromJson(progress).object(), progress);
    const QByteArray started = "{\"event\":\"started\",\"port\":\"ttyACM0\",\"path\":\"/dev/ttyACM0\",\"lines\":20,"
                               "\"sha256\":\"ab\",\"time\":\"2027-01-04T01:02:00.000Z\"}";
    reporter.workerSaid(plain(), QJsonDocument::fromJson(started).object(), started);
    // Both events already have a port, so none is added. Each line ends in one LF, though the
    // worker's bytes had none.
    EXPECT_EQ(out.bytes(),
              "{\"event\":\"progress\",\"port\":\"ttyUSB0\",\"line\":3,\"lines\":20,\"seconds\":1.5,"
              "\"time\":\"2027-01-04T01:02:03.456Z\",\"device\":\"LOOP1\",\"serial_number\":\"LOOP1\","
              "\"usb_path\":\"1-1.4\",\"label\":\"fixture4\"}\n"
              "{\"event\":\"started\",\"port\":\"ttyACM0\",\"path\":\"/dev/ttyACM0\",\"lines\":20,\"sha256\":\"ab\","
              "\"time\":\"2027-01-04T01:02:00.000Z\",\"device\":\"ttyACM0 (/dev/ttyACM0)\",\"serial_number\":null,"
              "\"usb_path\":null,\"label\":null}\n");
    EXPECT_EQ(err.bytes(), QByteArray());
}

TEST(JsonStationReporter, AnOutcomeIsTheWorkersOwnOrOneSaidForIt)
{
    Written out, err;
    cli::JsonStationReporter reporter(out.output(), err.output());
    StationOutcome done;
    done.completed = true;
    done.code = 0;
    // This outcome already carries serial_number and usb_path, so only device and label are added;
    // adding all four would repeat two keys.
    done.said = "{\"event\":\"done\",\"port\":\"ttyUSB0\",\"lines\":20,\"accepted\":20,\"resent\":0,\"seconds\":4.2,"
                "\"serial_number\":\"LOOP1\",\"usb_path\":\"1-1.4\",\"time\":\"2027-01-04T01:02:07.000Z\"}";
    reporter.ended(loop(), done);
    // Killed for its silence, the worker's own outcome (if any) is not the one to pass on.
    StationOutcome silent;
    // With said left unset, the line is built from the code, the reason and the counts, with a
    // time of its own. Such a line has no port yet, so port is added after device.
    silent.code = 6;
    silent.reason = QStringLiteral("it said nothing for 30 s");
    silent.counts.lines = 20;
    silent.counts.accepted = 2;
    silent.counts.resent = 3;
    reporter.ended(plain(), silent);
    // Each line ends in LF, so two lines split into three items, the last one empty. The ASSERT
    // stops the test before an index could run past the list.
    const QList<QByteArray> lines = out.bytes().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "{\"event\":\"done\",\"port\":\"ttyUSB0\",\"lines\":20,\"accepted\":20,\"resent\":0,"
                        "\"seconds\":4.2,\"serial_number\":\"LOOP1\",\"usb_path\":\"1-1.4\","
                        "\"time\":\"2027-01-04T01:02:07.000Z\",\"device\":\"LOOP1\",\"label\":\"fixture4\"}");
    // The time is taken when the line is made, so only its shape can be matched. The rest is
    // literal text, which is why its braces and brackets are escaped.
    const QRegularExpression said(
        QStringLiteral("^\\{\"event\":\"failed\",\"code\":6,\"reason\":\"it said nothing for 30 s\",\"lines\":20,"
                       "\"accepted\":2,\"resent\":3,") +
        kNow +
        QStringLiteral(",\"device\":\"ttyACM0 \\(/dev/ttyACM0\\)\",\"port\":\"ttyACM0\",\"serial_number\":null,"
                       "\"usb_path\":null,\"label\":null\\}$"));
    EXPECT_TRUE(said.match(QString::fromUtf8(lines[1])).hasMatch()) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].isEmpty());
}

TEST(JsonStationReporter, TheStationsOwnEventsNameTheDevice)
{
    Written out, err;
    cli::JsonStationReporter reporter(out.output(), err.output());
    reporter.found(loop());
    reporter.disconnected(plain());
    // Given in UTC, so the expected updated_at does not depend on the machine's time zone.
    reporter.passedOver(loop(), QDateTime(QDate(2027, 1, 4), QTime(1, 2, 7), Qt::UTC));
    cli::StationTally tally;
    tally.devices = 2;
    tally.completed = 1;
    tally.updates = 3;
    tally.passedOver = 1;
    // This one entry feeds three fields: the failed count, the key in failed_devices and the
    // object in failures.
    tally.failed.push_back({plain(), 6, QStringLiteral("no answer")});
    reporter.tally(tally);
    reporter.listUnread(QStringLiteral("TOVREL_PORTS_FILE: cannot read"));
    const QList<QByteArray> lines = out.bytes().split('\n');
    // Four events and the empty item after the last LF; listUnread adds no line here.
    ASSERT_EQ(lines.size(), 5);
    const QString device = QStringLiteral("\"device\":\"LOOP1\",\"port\":\"ttyUSB0\",\"serial_number\":\"LOOP1\","
                                          "\"usb_path\":\"1-1\\.4\",\"label\":\"fixture4\"");
    // Kept in the order of the calls above, since entry i is matched against line i.
    const std::vector<QString> expected{
        QStringLiteral("\\{\"event\":\"appeared\",") + device + QStringLiteral(",\"path\":\"/dev/ttyUSB0\",") + kNow +
            QStringLiteral("\\}"),
        QStringLiteral("\\{\"event\":\"disconnected\",\"device\":\"ttyACM0 \\(/dev/ttyACM0\\)\",\"port\":\"ttyACM0\","
                       "\"serial_number\":null,\"usb_path\":null,\"label\":null,") +
            kNow + QStringLiteral("\\}"),
        QStringLiteral("\\{\"event\":\"passed-over\",") + device +
            QStringLiteral(",\"updated_at\":\"2027-01-04T01:02:07\\.000Z\",") + kNow + QStringLiteral("\\}"),
        QStringLiteral("\\{\"event\":\"tally\",\"devices\":2,\"completed\":1,\"failed\":1,\"passed_over\":1,"
                       "\"updates\":3,\"failed_devices\":\\[\"ttyACM0 \\(/dev/ttyACM0\\)\"\\],\"failures\":\\[\\{"
                       "\"device\":\"ttyACM0 \\(/dev/ttyACM0\\)\",\"port\":\"ttyACM0\",\"usb_path\":null,"
                       "\"label\":null,\"code\":6,\"reason\":\"no answer\"\\}\\],") +
            kNow + QStringLiteral("\\}")};
    for (size_t i = 0; i < expected.size(); ++i) {
        // The anchors make the pattern cover the whole line; without them, extra text at either
        // end would pass.
        EXPECT_TRUE(QRegularExpression(QLatin1Char('^') + expected[i] + QLatin1Char('$'))
                        .match(QString::fromUtf8(lines[static_cast<qsizetype>(i)]))
                        .hasMatch())
            << lines[static_cast<qsizetype>(i)].toStdString();
    }
    // A problem of the program's own is words on standard error, never an event.
    EXPECT_EQ(err.bytes(), "tovrel-utility: TOVREL_PORTS_FILE: cannot read\n");
}

// Off a terminal (pipes): the lines alone, no row drawn; outcomes and the tally on standard
// output, the rest on standard error.
TEST(HumanStationReporter, EachDeviceNamedByWhatItIsThenWhere)
{
    Written out, err;
    {
        // The inner block ends the reporter before the outputs are read, so whatever its
        // destructor writes is compared too.
        cli::HumanStationReporter reporter(cli::HumanDisplay(), out.output(), err.output());
        reporter.found(loop());
        const QByteArray started = "{\"event\":\"started\",\"port\":\"ttyUSB0\",\"lines\":20}";
        // Nothing of this event appears in the expected text of either output.
        reporter.workerSaid(loop(), QJsonDocument::fromJson(started).object(), started);
        StationOutcome done;
        done.completed = true;
        done.code = 0;
        done.counts.lines = 20;
        done.seconds = 4.2;
        reporter.ended(loop(), done);
        // Local time, unlike the JSON test: the clock time given here, 10:42:07, is the one shown,
        // whatever the zone.
        reporter.passedOver(loop(), QDateTime(QDate(2027, 1, 4), QTime(10, 42, 7)));
        reporter.disconnected(plain());
        StationDevice usbOnly;
        // The key holds the USB path, so the brackets leave it out and keep port and label:
        // "usb:1-1.5 (ttyUSB1, fixture5)".
        usbOnly.key = QStringLiteral("usb:1-1.5");
        usbOnly.port = SerialPort(QStringLiteral("ttyUSB1"), QStringLiteral("/dev/ttyUSB1"));
        usbOnly.port.usbPath = QStringLiteral("1-1.5");
        usbOnly.label = QStringLiteral("fixture5");
        StationOutcome failed;
        failed.code = 6;
        failed.reason = QStringLiteral("no answer");
        reporter.ended(usbOnly, failed);
        cli::StationTally tally;
        tally.devices = 2;
        tally.completed = 1;
        tally.updates = 2;
        tally.passedOver = 1;
        tally.failed.push_back({usbOnly, 6, QStringLiteral("no answer")});
        reporter.tally(tally);
    }
    EXPECT_EQ(out.bytes(), "LOOP1 (ttyUSB0, usb 1-1.4, fixture4): Tovrel update complete! 20 lines in 4.2 s\n"
                           "LOOP1 (ttyUSB0, usb 1-1.4, fixture4): already updated at 10:42:07, passed over\n"
                           "usb:1-1.5 (ttyUSB1, fixture5): failed (exit 6): no answer\n"
                           "tally: 2 devices, 1 completed, 1 failed, 1 passed over (2 updates)\n"
                           "  usb:1-1.5 (ttyUSB1, fixture5): failed (exit 6): no answer\n");
    EXPECT_EQ(err.bytes(), "LOOP1 (ttyUSB0, usb 1-1.4, fixture4): found on /dev/ttyUSB0, updating\n"
                           "ttyACM0 (/dev/ttyACM0): disconnected\n");
}

} // namespace
} // namespace tovrel::testing
