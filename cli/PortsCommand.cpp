#include "cli/PortsCommand.h"

#include "cli/ArgumentText.h"
#include "cli/ExitCode.h"
#include "cli/JsonLine.h"
#include "cli/PortList.h"

#include <QJsonValue>

#include <cstdio>

namespace tovrel::cli {

namespace {

QJsonValue orNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

QString orDash(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("-") : printable(text);
}

} // namespace

int listPortsCommand(const Options& options)
{
    std::vector<PortInfo> ports = listPorts();
    if (!options.ports.isEmpty()) {
        // Only the ports asked about, which may be device paths the system does not list.
        std::vector<PortInfo> chosen;
        for (const QString& given : options.ports) {
            QString error;
            const auto port = resolvePort(given, ports, &error);
            if (!port) {
                std::fprintf(stderr, "tovrel-utility: %s\n", qPrintable(error));
                return kPortNotChosen;
            }
            chosen.push_back(*port);
        }
        ports = chosen;
    }

    QByteArray text;
    if (!options.json && ports.empty())
        text = "No serial ports found.\n";
    for (const PortInfo& port : ports) {
        const OpenCheck check = tryOpen(port);
        if (options.json) {
            text += JsonLine()
                        .add("name", port.name)
                        .add("path", port.path)
                        .add("description", orNull(port.description))
                        .add("manufacturer", orNull(port.manufacturer))
                        .add("vid_pid", orNull(port.vidPid))
                        .add("serial_number", orNull(port.serialNumber))
                        .add("looks_like_device", port.looksLikeDevice)
                        .add("opens", check.opens)
                        .add("reason", orNull(check.reason))
                        .add("fix", orNull(check.fix))
                        .bytes();
            continue;
        }
        text += QStringLiteral("%1  %2\n").arg(printable(port.name), printable(port.path)).toLocal8Bit();
        text += QStringLiteral("  description: %1; manufacturer: %2; USB VID:PID: %3; serial number: %4\n")
                    .arg(orDash(port.description), orDash(port.manufacturer), orDash(port.vidPid),
                         orDash(port.serialNumber))
                    .toLocal8Bit();
        text += QStringLiteral("  looks like the device: %1\n")
                    .arg(port.looksLikeDevice ? QStringLiteral("yes") : QStringLiteral("no"))
                    .toLocal8Bit();
        if (check.opens) {
            text += "  opens now: yes\n";
        } else {
            text += QStringLiteral("  opens now: no, %1\n").arg(check.reason).toLocal8Bit();
            if (!check.fix.isEmpty())
                text += QStringLiteral("  fix: %1\n").arg(check.fix).toLocal8Bit();
        }
    }
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fflush(stdout);
    return kCompleted;
}

} // namespace tovrel::cli
