#pragma once

#include <functional>

class QSerialPort;

namespace tovrel {

// A USB serial adapter may hold the device's answers back: an FTDI chip sends what it has received
// only when its buffer fills or its latency timer runs out, and Linux's ftdi_sio leaves that timer
// at 16 ms, which costs every line of an update 16 ms. While a port is ours we ask its driver to
// pass bytes on at once (Linux: ASYNC_LOW_LATENCY, which ftdi_sio turns into a 1 ms timer; macOS:
// the serial layer's shortest read latency), and put back what we found before it closes, so the
// adapter behaves for other programs as it did. A driver that refuses (a pseudo-terminal, a driver
// without the call) is left as it is and nothing is said.

// Right after the port has opened.
void requestLowLatency(QSerialPort& port);
// Before the port closes, on every way it closes; nothing when the request changed nothing.
void restoreLatency(QSerialPort& port);

// The one system call both go through, as ioctl(2) answers: 0, or -1 with errno set. A test puts a
// stand-in driver here; returns the call it replaces.
using LatencyIoctl = std::function<int(int fd, unsigned long request, void* argument)>;
LatencyIoctl replaceLatencyIoctl(LatencyIoctl call);

} // namespace tovrel
