#include "platform/SerialDriver.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace tovrel {

namespace {

// How many drivers up from the tty's own device to look: since Linux 6.5 a UART's tty hangs off
// serial-base's "port" device under its "ctrl" device, whose drivers say nothing of the hardware.
constexpr int kLevelsAboveTheDevice = 2;
// How far up from the tty's own device the USB device sits: the tty, its usb-serial port
// (ftdi_sio, cp210x), the interface ("1-2.3:1.0"), the device; one fewer for cdc_acm.
constexpr int kLevelsToTheUsbDevice = 4;

// A line of 43 characters and its CR, and the 2-byte answer, at 115200 baud with the answer passed
// on at once: bench-update's time per line over a pseudo-terminal.
constexpr double kLineMsAt115200 = 4.4;
constexpr int kExampleLines = 4000;

std::optional<int> readNumber(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const int value = file.read(16).trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// A whole update at a latency timer of that many ms: each answer leaves at the timer's next tick.
double updateSeconds(int latencyMs)
{
    const double lineMs = std::ceil(kLineMsAt115200 / latencyMs) * latencyMs;
    return kExampleLines * lineMs / 1000.0;
}

// Whether a folder's name is a USB device's in sysfs: "1-2.3" (bus 1, port 2, then port 3), never
// an interface ("1-2.3:1.0") nor a root hub ("usb1").
bool isUsbDeviceName(const QString& name)
{
    static const QRegularExpression form(QStringLiteral("^[0-9]+-[0-9]+(\\.[0-9]+)*$"));
    return form.match(name).hasMatch();
}

} // namespace

QString ttyDeviceEntry(const QString& devicePath, const QString& sysfsRoot)
{
    const QString canonical = QFileInfo(devicePath).canonicalFilePath();
    const QString name = QFileInfo(canonical.isEmpty() ? devicePath : canonical).fileName();
    if (name.isEmpty())
        return QString();
    return sysfsRoot + QLatin1String("/class/tty/") + name + QLatin1String("/device");
}

SerialDriver serialDriverOf(const QString& devicePath, const QString& sysfsRoot)
{
    SerialDriver driver;
    const QString device = ttyDeviceEntry(devicePath, sysfsRoot);
    if (device.isEmpty())
        return driver;
    QString level = QFileInfo(device).canonicalFilePath();
    for (int up = 0; up <= kLevelsAboveTheDevice && !level.isEmpty(); ++up) {
        const QString bound = QFileInfo(level + QLatin1String("/driver")).symLinkTarget();
        if (bound.isEmpty())
            break;
        if (!bound.contains(QLatin1String("/bus/serial-base/"))) {
            driver.name = QFileInfo(bound).fileName();
            break;
        }
        level = QFileInfo(level).path();
    }
    const QString latency = device + QLatin1String("/latency_timer");
    driver.latencyTimerMs = readNumber(latency);
    if (driver.latencyTimerMs)
        driver.latencyTimerPath = latency;
    return driver;
}

UsbPlace usbPlaceOf(const QString& devicePath, const QString& sysfsRoot)
{
    UsbPlace place;
    const QString device = ttyDeviceEntry(devicePath, sysfsRoot);
    if (device.isEmpty())
        return place;
    QString level = QFileInfo(device).canonicalFilePath();
    for (int up = 0; up <= kLevelsToTheUsbDevice && !level.isEmpty(); ++up) {
        const QString folder = QFileInfo(level).fileName();
        if (isUsbDeviceName(folder)) {
            place.path = folder;
            QFile serial(level + QLatin1String("/serial"));
            if (serial.open(QIODevice::ReadOnly))
                place.serialNumber = QString::fromUtf8(serial.read(256)).trimmed();
            break;
        }
        level = QFileInfo(level).path();
    }
    return place;
}

LatencyAdvice adviceOnLatency(const SerialDriver& driver, const std::optional<int>& heldMs)
{
    // A port that did not open says nothing of what the request would do.
    const std::optional<int> timer = driver.latencyTimerMs;
    if (!timer || *timer <= 1 || !heldMs || *heldMs <= 1)
        return {};
    return {latencyCost(*timer), latencyFix(driver)};
}

QString latencyCost(int latencyMs)
{
    return QStringLiteral("each answer waits up to %1 ms for the adapter: 4,000 lines at 115200 baud take about "
                          "%2 s instead of about %3 s")
        .arg(latencyMs)
        .arg(std::lround(updateSeconds(latencyMs)))
        .arg(std::lround(updateSeconds(1)));
}

QString latencyFix(const SerialDriver& driver)
{
    if (!driver.latencyTimerPath.isEmpty())
        return QStringLiteral("as root: echo 1 > %1 (it lasts until the adapter is unplugged)")
            .arg(driver.latencyTimerPath);
    return QStringLiteral("in Device Manager, the port's Properties, Port Settings, Advanced: Latency Timer (msec) 1");
}

bool carriesBytesAtTheLineRate(const SerialDriver& driver)
{
    static const QStringList kUartBridges{QStringLiteral("ftdi_sio"), QStringLiteral("cp210x"),
                                          QStringLiteral("ch341"), QStringLiteral("ch341-uart"),
                                          QStringLiteral("pl2303")};
    return kUartBridges.contains(driver.name);
}

} // namespace tovrel
