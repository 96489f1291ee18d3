#include "platform/LowLatency.h"

#include <QSerialPort>

#include <cerrno>
#include <utility>

#if defined(Q_OS_LINUX)
#include <linux/serial.h>
#include <sys/ioctl.h>
#elif defined(Q_OS_MACOS)
#include <IOKit/serial/ioss.h>
#include <sys/ioctl.h>
#endif

namespace tovrel {

namespace {

LatencyIoctl& latencyIoctl()
{
    static LatencyIoctl call = [](int fd, unsigned long request, void* argument) {
#if defined(Q_OS_LINUX) || defined(Q_OS_MACOS)
        int result = 0;
        do {
            result = ::ioctl(fd, request, argument);
        } while (result < 0 && errno == EINTR);
        return result;
#else
        Q_UNUSED(fd);
        Q_UNUSED(request);
        Q_UNUSED(argument);
        errno = ENOTTY;
        return -1;
#endif
    };
    return call;
}

// What the request changed, kept with the port it was made on until that port closes.
class HeldLatency : public QObject {
public:
    HeldLatency(QSerialPort& port, int fd) : QObject(&port), m_fd(fd) {}
    int fd() const { return m_fd; }

private:
    const int m_fd;
};

HeldLatency* heldBy(QSerialPort& port)
{
    for (QObject* child : port.children()) {
        if (auto* held = dynamic_cast<HeldLatency*>(child))
            return held;
    }
    return nullptr;
}

} // namespace

LatencyIoctl replaceLatencyIoctl(LatencyIoctl call)
{
    return std::exchange(latencyIoctl(), std::move(call));
}

void requestLowLatency(QSerialPort& port)
{
#if defined(Q_OS_LINUX) || defined(Q_OS_MACOS)
    const int fd = static_cast<int>(port.handle());
    if (fd < 0 || heldBy(port))
        return;
#endif
#if defined(Q_OS_LINUX)
    serial_struct found{};
    if (latencyIoctl()(fd, TIOCGSERIAL, &found) != 0)
        return;   // no such call here (a pseudo-terminal); the port works as it is
    if (found.flags & ASYNC_LOW_LATENCY)
        return;   // someone has set it already: nothing of ours to put back
    // Everything else goes back as it came: a user may change only the flags in ASYNC_USR_MASK,
    // and the usb-serial core refuses a close_delay or closing_wait that differs.
    serial_struct wanted = found;
    wanted.flags |= ASYNC_LOW_LATENCY;
    if (latencyIoctl()(fd, TIOCSSERIAL, &wanted) != 0)
        return;
    new HeldLatency(port, fd);
#elif defined(Q_OS_MACOS)
    // In microseconds: how long the serial layer lets received bytes wait before it passes them on.
    unsigned long shortest = 1;
    if (latencyIoctl()(fd, IOSSDATALAT, &shortest) != 0)
        return;
    new HeldLatency(port, fd);
#else
    // Windows keeps the latency timer in the port's driver settings (Device Manager).
    Q_UNUSED(port);
#endif
}

void restoreLatency(QSerialPort& port)
{
    HeldLatency* held = heldBy(port);
    if (!held)
        return;
    const int fd = held->fd();
    delete held;
#if defined(Q_OS_LINUX)
    // Read again, so only the flag we set is taken back; a vanished adapter answers neither call,
    // and its setting went with it.
    serial_struct now{};
    if (latencyIoctl()(fd, TIOCGSERIAL, &now) != 0)
        return;
    now.flags &= ~ASYNC_LOW_LATENCY;
    latencyIoctl()(fd, TIOCSSERIAL, &now);
#elif defined(Q_OS_MACOS)
    // No call reads the latency back; 0 is the serial layer's documented default.
    unsigned long standard = 0;
    latencyIoctl()(fd, IOSSDATALAT, &standard);
#else
    Q_UNUSED(fd);
#endif
}

} // namespace tovrel
