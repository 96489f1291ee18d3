// The Qt serial port on real pseudo-terminals and on paths that are no serial port.
#include "fakes/TestPty.h"
#include "platform/QtSerial.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrel::testing {
namespace {

using Pty = TestPty;

bool openOn(QtSerial& serial, const QString& path)
{
    serial.setSerialPort(SerialPort{QStringLiteral("port"), path});
    return serial.Open();
}

struct NotAPort {
    const char* scenario;
    std::function<QString(const QString& folder)> make;
};

class QtSerialNotAPort : public ::testing::TestWithParam<NotAPort> {};

TEST_P(QtSerialNotAPort, OpenFailsWithItsOwnCode)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = GetParam().make(dir.path());
    ASSERT_FALSE(path.isEmpty());
    QtSerial serial;
    EXPECT_FALSE(openOn(serial, path));
    EXPECT_EQ(serial.LastErrorCode(), kSerialNotASerialPort);
    EXPECT_FALSE(serial.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, QtSerialNotAPort,
    ::testing::Values(NotAPort{"regular_file",
                               [](const QString& folder) {
                                   QFile file(folder + QStringLiteral("/port"));
                                   return file.open(QIODevice::WriteOnly) ? file.fileName() : QString();
                               }},
                      NotAPort{"dev_null", [](const QString&) { return QStringLiteral("/dev/null"); }},
                      NotAPort{"folder", [](const QString& folder) { return folder; }},
                      NotAPort{"fifo",
                               [](const QString& folder) {
                                   const QString path = folder + QStringLiteral("/fifo");
                                   return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path
                                                                                                    : QString();
                               }}),
    [](const auto& info) { return std::string(info.param.scenario); });

TEST(QtSerialOpen, AFailedOpenKeepsTheWorkingLineAndASuccessfulOneSwitches)
{
    Pty first;
    Pty second;
    ASSERT_FALSE(first.path().isEmpty());
    QtSerial serial;
    ASSERT_TRUE(openOn(serial, first.path()));

    EXPECT_FALSE(openOn(serial, QStringLiteral("/dev/null")));
    EXPECT_EQ(serial.LastErrorCode(), kSerialNotASerialPort);
    EXPECT_FALSE(openOn(serial, QStringLiteral("/nonexistent/ttyUSB9")));
    EXPECT_EQ(serial.LastErrorCode(), kSerialNoSuchDevice);
    ASSERT_TRUE(serial.IsOpen());
    serial.Write("still here\r");
    EXPECT_EQ(first.readAll(), "still here\r");

    // The same line again is kept, not reopened (which would find it locked by ourselves).
    EXPECT_TRUE(openOn(serial, first.path()));
    serial.Write("same\r");
    EXPECT_EQ(first.readAll(), "same\r");

    ASSERT_TRUE(openOn(serial, second.path()));
    serial.Write("moved\r");
    EXPECT_EQ(second.readAll(), "moved\r");
    EXPECT_EQ(first.readAll(100), QByteArray());
}

TEST(QtSerialOpen, ALineThePortCannotTakeIsRefusedBeforeTheDeviceIsTried)
{
    Pty device;
    QtSerial serial;
    serial.line = LineSettings{0, 8, LineSettings::Parity::None, LineSettings::StopBits::One};
    EXPECT_FALSE(openOn(serial, device.path()));
    EXPECT_EQ(serial.LastErrorCode(), kSerialUnsupportedSettings);
    serial.line.baud = 115200;
    serial.line.dataBits = 9;
    EXPECT_FALSE(openOn(serial, device.path()));
    EXPECT_EQ(serial.LastErrorCode(), kSerialUnsupportedSettings);
    serial.line.dataBits = 8;
    EXPECT_TRUE(openOn(serial, device.path()));
}

TEST(QtSerialOpen, BytesWaitingAtTheOpenComeWithTheFirstReadAndLaterOnesThroughTheEvent)
{
    Pty device;
    // No line end: the terminal still cooks its input until the port makes it raw.
    ASSERT_TRUE(device.send("before"));
    QtSerial serial;
    int events = 0;
    serial.DataAvailable = [&] { ++events; };
    ASSERT_TRUE(openOn(serial, device.path()));
    // No event loop has run: Qt has not read the line yet.
    EXPECT_EQ(serial.ReadAll(), "before");

    ASSERT_TRUE(device.send("after\r"));
    QElapsedTimer waited;
    waited.start();
    while (events == 0 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_GT(events, 0);
    EXPECT_EQ(serial.ReadAll(), "after\r");
}

TEST(QtSerialOpen, BytesToWriteCountsWhatTheLineHasNotTakenYetAndLaterWritesQueueBehindIt)
{
    Pty device;
    QtSerial serial;
    ASSERT_TRUE(openOn(serial, device.path()));
    EXPECT_EQ(serial.BytesToWrite(), 0);
    // Far more than a pseudo-terminal holds while nobody reads it.
    const QByteArray line(256 * 1024, 'A');
    serial.Write(line);
    EXPECT_GT(serial.BytesToWrite(), 128 * 1024);
    // A write behind a queue waits its turn, even when the line has room for it right now.
    QByteArray received = device.takeNow();
    ASSERT_GT(serial.BytesToWrite(), 0);
    serial.Write("next\r");
    received += device.readAll();
    EXPECT_TRUE(received == line + "next\r")
        << received.size() << " bytes, ending " << received.right(8).toHex().constData();
    EXPECT_EQ(serial.BytesToWrite(), 0);
}

// Every way the port is let go: what the line had not sent by then never reaches the device.
struct LetGo {
    const char* scenario;
    std::function<void(std::unique_ptr<QtSerial>& serial, const QString& otherPort)> letGo;
};

void PrintTo(const LetGo& c, std::ostream* os) { *os << c.scenario; }

class QtSerialLetGo : public ::testing::TestWithParam<LetGo> {};

TEST_P(QtSerialLetGo, DiscardsWhatTheLineHasNotSent)
{
    Pty device;
    Pty other;
    ASSERT_FALSE(device.path().isEmpty());
    auto serial = std::make_unique<QtSerial>();
    ASSERT_TRUE(openOn(*serial, device.path()));
    // Far more than the line takes while the device end does not read.
    const QByteArray block(256 * 1024, 'A');
    serial->Write(block);
    // A pseudo-terminal counts none of its own buffer as queued: all the rest has left the program.
    const qint64 leftTheProgram = block.size() - serial->BytesToWrite();
    ASSERT_GT(leftTheProgram, 0);

    GetParam().letGo(serial, other.path());

    // Only what the device end had already taken in may still come; the rest was discarded.
    const QByteArray received = device.readAll();
    EXPECT_LT(received.size(), leftTheProgram);
    EXPECT_EQ(received, block.left(received.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, QtSerialLetGo,
    ::testing::Values(LetGo{"Close", [](std::unique_ptr<QtSerial>& serial, const QString&) { serial->Close(); }},
                      LetGo{"AnotherPortOpened",
                            [](std::unique_ptr<QtSerial>& serial, const QString& otherPort) {
                                ASSERT_TRUE(openOn(*serial, otherPort));
                            }},
                      LetGo{"Destroyed", [](std::unique_ptr<QtSerial>& serial, const QString&) { serial.reset(); }}),
    [](const auto& info) { return std::string(info.param.scenario); });

} // namespace
} // namespace tovrel::testing
