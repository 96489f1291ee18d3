#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace tovrel::e2e {

// A pseudo-terminal that stands in for a device's serial port: the rig opens path(), the test
// plays the device on the master side. Not copyable; closes both ends when it goes, so declare
// it before the RigDriver that opens it.
class PtyPair {
public:
    // Fails the running test (and throws) when the system has no pseudo-terminal to give.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // A link in a private temporary folder to the terminal's device; pass it as a port's path.
    QString path() const { return m_linkPath; }
    // The device itself, /dev/pts/N.
    QString devicePath() const { return m_devicePath; }
    int masterFd() const { return m_master; }

    // Sends bytes as the device would; the rig receives them on the port.
    void write(const QByteArray& bytes);
    // What the rig sent on the port: waits up to timeoutMs for at least minBytes.
    QByteArray read(int timeoutMs, qsizetype minBytes = 1);

    // A port path that does not exist, for a port that cannot be opened.
    static QString missingPath();

private:
    QTemporaryDir m_dir;
    int m_master = -1;
    // Held open so the line never hangs up while the rig opens and closes its end.
    int m_slave = -1;
    QString m_devicePath;
    QString m_linkPath;
};

} // namespace tovrel::e2e
