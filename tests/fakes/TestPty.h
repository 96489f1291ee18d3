#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace tovrel::testing {

// A pseudo-terminal for the tests of the real serial port: the test holds the device end, the
// port opens the other.
class TestPty {
public:
    TestPty()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
            m_path = QString::fromLocal8Bit(::ptsname(m_master));
    }
    ~TestPty() { hangUp(); }
    TestPty(const TestPty&) = delete;
    TestPty& operator=(const TestPty&) = delete;

    QString path() const { return m_path; }
    // As an unplugged adapter does: the port's end reads a hang-up.
    void hangUp()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }
    bool send(const QByteArray& bytes) { return ::write(m_master, bytes.constData(), bytes.size()) == bytes.size(); }

    // What the line holds now, read without letting the port's event loop run.
    QByteArray takeNow()
    {
        QByteArray bytes;
        char chunk[65536];
        ssize_t n = 0;
        while ((n = ::read(m_master, chunk, sizeof chunk)) > 0)
            bytes.append(chunk, n);
        return bytes;
    }

    // What the port sent, waiting up to a second for `size` bytes.
    QByteArray take(int size)
    {
        QByteArray bytes;
        QElapsedTimer waited;
        waited.start();
        while (bytes.size() < size && waited.elapsed() < 1000) {
            char chunk[256];
            const ssize_t n = ::read(m_master, chunk, sizeof chunk);
            if (n > 0)
                bytes.append(chunk, n);
            else
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return bytes;
    }

    // Everything the port sent, read until the line stays quiet for quietMs.
    QByteArray readAll(int quietMs = 200)
    {
        QByteArray bytes;
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < quietMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            char chunk[65536];
            const ssize_t n = ::read(m_master, chunk, sizeof chunk);
            if (n > 0) {
                bytes.append(chunk, n);
                quiet.restart();
            }
        }
        return bytes;
    }

private:
    int m_master = -1;
    QString m_path;
};

} // namespace tovrel::testing
