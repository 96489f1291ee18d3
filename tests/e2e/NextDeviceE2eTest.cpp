// The next device without a restart: after a completed update on the lone port the window took
// by itself, Connect, Browse and Update send the file again, and the device receives it again.
#include "Devsim.h"
#include "E2eSupport.h"
#include "RigDriver.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovrel::e2e {
namespace {

constexpr int kCompleteTimeoutMs = 30000;

TEST(NextDevice, ConnectBrowseAndUpdateSendTheFileAgainAfterACompletion)
{
    // Three data records and then the end mark: the file has four lines, but linesBeforeEndMark
    // cuts at the first ';', so sent holds 3 and each completion must report 3.
    const std::vector<QByteArray> lines = [] {
        std::vector<QByteArray> made = hexRecords(3);
        made.push_back(kEndMark);
        return made;
    }();
    const std::vector<QByteArray> sent = linesBeforeEndMark(lines);
    UpdateSession session(joinLines(lines, "\r\n"), {});
    RigDriver& rig = session.rig();

    session.load();
    session.start();
    QJsonObject done = session.waitComplete(kCompleteTimeoutMs);
    ASSERT_TRUE(isComplete(done, static_cast<int>(sent.size())));
    // Connect and the port list must be usable again with the port still selected, since the
    // second round picks no port before it presses Connect.
    EXPECT_TRUE(RigDriver::control(done, QStringLiteral("btnConnect"))[QStringLiteral("enabled")].toBool())
        << jsonText(done);
    EXPECT_TRUE(RigDriver::control(done, QStringLiteral("PUPorts"))[QStringLiteral("enabled")].toBool())
        << jsonText(done);
    EXPECT_EQ(RigDriver::control(done, QStringLiteral("PUPorts"))[QStringLiteral("text")].toString(),
              kDevicePortName)
        << jsonText(done);

    rig.click(QStringLiteral("btnConnect"));
    // Waits on Browse, not on lblInfo, because the label still shows the first completion after
    // Connect; load() presses Browse next.
    const QJsonObject connected = rig.waitUntil(
        [](const QJsonObject& s) {
            return RigDriver::control(s, QStringLiteral("cmdBrowse"))[QStringLiteral("enabled")].toBool();
        },
        kCompleteTimeoutMs, QStringLiteral("Browse enabled by Connect"));
    EXPECT_EQ(textOf(connected, QStringLiteral("lblInfo")), kUpdateComplete);
    session.load();
    session.start();
    done = session.waitComplete(kCompleteTimeoutMs);
    ASSERT_TRUE(isComplete(done, static_cast<int>(sent.size())));

    // One simulator serves both rounds, so its record runs on: 3 + 3 = 6 lines. As receivedLines
    // counts resends, a line sent twice within a round fails the comparison too.
    std::vector<QByteArray> twice = sent;
    twice.insert(twice.end(), sent.begin(), sent.end());
    EXPECT_EQ(session.device().receivedLines(), twice);
}

} // namespace
} // namespace tovrel::e2e
