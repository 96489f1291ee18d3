// Each outcome sentence as each face says it, from the one function every place calls: the
// words here are written out by hand, as a user reads them.
#include "cli/OutcomeText.h"
#include "platform/Serial.h"
#include "ui/OutcomeWords.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

namespace tovrel {
namespace {

struct Wording {
    const char* name;
    std::function<QString()> said;
    const char* expected;
};

class OutcomeWording : public ::testing::TestWithParam<Wording> {};

TEST_P(OutcomeWording, SaysTheSentenceAsTheUserReadsIt)
{
    EXPECT_EQ(GetParam().said().toStdString(), std::string(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, OutcomeWording,
    ::testing::Values(
        Wording{"StoppedMidUpdate", [] { return cli::stoppedBySignalText(SIGINT, 7, 40); },
                "stopped by SIGINT at line 7 of 40; the device needs the update again"},
        Wording{"StoppedBeforeTheFirstLine", [] { return cli::stoppedBySignalText(SIGTERM, 0, 40); },
                "stopped by SIGTERM before the first line; the device needs the update again"},
        Wording{"DisconnectedMidUpdate", [] { return cli::disconnectedText(QStringLiteral("ttyUSB0"), true, 3, 9); },
                "the device was disconnected from port ttyUSB0 at line 3 of 9; it needs the update again"},
        Wording{"DisconnectedBeforeTheFirstLine",
                [] { return cli::disconnectedText(QStringLiteral("ttyUSB0"), true, 0, 9); },
                "the device was disconnected from port ttyUSB0 before the first line; it needs the update again"},
        Wording{"DisconnectedOutsideAnUpdate",
                [] { return cli::disconnectedText(QStringLiteral("ttyUSB0"), false, 0, 9); },
                "the device was disconnected from port ttyUSB0"},
        Wording{"SilentDevice", [] { return cli::silentDeviceText(10, 5, 12); },
                "no answer from the device for 10 s at line 5 of 12; check its power, cable and update mode"},
        Wording{"RefusingDevice", [] { return cli::refusingDeviceText(5, 4, 10); },
                "the device refused line 5 4 times in 10 s; is the file meant for it?"},
        Wording{"OpenFailedWithAFix",
                [] { return cli::openFailedText(QStringLiteral("ttyUSB0"), QStringLiteral("/dev/ttyUSB0"),
                                                kSerialDeviceBusy); },
                "could not open port ttyUSB0 (/dev/ttyUSB0): busy: held by another program; close the other program "
                "that has the port open"},
        Wording{"OpenFailedWithoutAFix",
                [] { return cli::openFailedText(QStringLiteral("ttyUSB0"), QStringLiteral("/dev/ttyUSB0"),
                                                kSerialUnsupportedSettings); },
                "could not open port ttyUSB0 (/dev/ttyUSB0): the port does not take the line settings"},
        Wording{"WorkerKilled", [] { return cli::workerKilledText(9); },
                "the worker for this port was killed by signal 9"},
        Wording{"WorkerWithoutOutcome", [] { return cli::workerWithoutOutcomeText(); },
                "the worker for this port ended without an outcome"},
        Wording{"WorkerSilent", [] { return cli::workerSilentText(13000); },
                "the worker for this port reported nothing for 13.0 s (stopped or hung) and was ended"}),
    [](const ::testing::TestParamInfo<Wording>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Window, OutcomeWording,
    ::testing::Values(
        Wording{"StoppedMidUpdate", [] { return windowStoppedBySignalText(SIGTERM, 7, 40); },
                "stopped by SIGTERM at line 7 of 40; the device needs the update again"},
        Wording{"StoppedBeforeTheFirstLine", [] { return windowStoppedBySignalText(SIGINT, 0, 40); },
                "stopped by SIGINT before the first line; the device needs the update again"},
        Wording{"DisconnectedMidUpdate",
                [] { return windowDisconnectedText(QStringLiteral("ttyUSB0"), true, 3, 9); },
                "Tovrel disconnected from port ttyUSB0 at line 3 of 9. The device needs the update again: connect "
                "and press Update."},
        Wording{"DisconnectedBeforeTheFirstLine",
                [] { return windowDisconnectedText(QStringLiteral("ttyUSB0"), true, 0, 9); },
                "Tovrel disconnected from port ttyUSB0 before the first line. The device needs the update again: "
                "connect and press Update."},
        Wording{"DisconnectedOutsideAnUpdate",
                [] { return windowDisconnectedText(QStringLiteral("ttyUSB0"), false, 0, 9); },
                "Tovrel disconnected from port ttyUSB0. Connect again when it is back."},
        Wording{"SilentDevice", [] { return windowSilentDeviceText(QStringLiteral("ttyUSB0"), 10); },
                "No answer from the device on ttyUSB0 for 10 s, still trying. Check its power, cable and update "
                "mode."},
        Wording{"RefusingDevice", [] { return windowRefusingDeviceText(QStringLiteral("ttyUSB0"), 5, 4, 10); },
                "The device on ttyUSB0 refused line 5 4 times in 10 s, still trying. Is the file meant for it?"},
        Wording{"OpenFailedWithAFix", [] { return windowOpenFailedText(QStringLiteral("ttyUSB0"), kSerialDeviceBusy); },
                "Could not open port ttyUSB0: busy: held by another program. Close the other program that has the "
                "port open, then press Connect."},
        Wording{"OpenFailedWithoutAFix",
                [] { return windowOpenFailedText(QStringLiteral("ttyUSB0"), kSerialUnsupportedSettings); },
                "Could not open port ttyUSB0: the port does not take the line settings."}),
    [](const ::testing::TestParamInfo<Wording>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tovrel
