/*
 * Opens a pseudo-terminal, keeps both its ends, and hands out a symbolic link to the slave end as
 * the path of a port. What the test writes to the master arrives at whoever has that path open,
 * and what they send is read back from the master. A failed set-up step or write ends the test,
 * while a read that fails or times out returns what it has so far.
 */
#include "PtyPair.h"

#include "RigDriver.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace tovrel::e2e {

namespace {

// Reads errno, so it must be called straight after the step that failed, before another call can
// change it.
[[noreturn]] void failPty(const char* step)
{
    failTest(QStringLiteral("pseudo-terminal: %1 failed: %2")
                 .arg(QString::fromLatin1(step), QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace

PtyPair::PtyPair()
{
    // Close-on-exec: the rig must not inherit the device's end, or it would never see a hang-up.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        failPty("posix_openpt");
    // The slave end cannot be opened until both grantpt and unlockpt have been applied to the
    // master.
    if (::grantpt(m_master) != 0)
        failPty("grantpt");
    if (::unlockpt(m_master) != 0)
        failPty("unlockpt");
    char name[128];
    if (::ptsname_r(m_master, name, sizeof name) != 0)
        failPty("ptsname_r");
    m_devicePath = QString::fromLocal8Bit(name);

    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0)
        failPty("open slave");
    termios settings{};
    if (::tcgetattr(m_slave, &settings) != 0)
        failPty("tcgetattr");
    // Bytes pass unchanged, as on a real serial line: no echo, no line editing, no CR/LF mapping.
    ::cfmakeraw(&settings);
    // The settings belong to the terminal, not to this descriptor, so they also hold for whoever
    // opens the path later.
    if (::tcsetattr(m_slave, TCSANOW, &settings) != 0)
        failPty("tcsetattr");

    if (!m_dir.isValid())
        failTest(QStringLiteral("pseudo-terminal: no temporary folder: ") + m_dir.errorString());
    m_linkPath = m_dir.filePath(QStringLiteral("tty"));
    if (::symlink(name, QFile::encodeName(m_linkPath).constData()) != 0)
        failPty("symlink");
}

PtyPair::~PtyPair()
{
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

void PtyPair::write(const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // One write may take only part: if 6 of 10 bytes go, data moves on by 6 and left becomes 4.
    while (left > 0) {
        const ssize_t n = ::write(m_master, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            failPty("write");
        data += n;
        left -= n;
    }
}

QByteArray PtyPair::read(int timeoutMs, qsizetype minBytes)
{
    QByteArray bytes;
    // The deadline is set once, so neither an interrupted poll nor a short read extends the total
    // wait.
    const QDeadlineTimer deadline(timeoutMs);
    while (bytes.size() < minBytes) {
        pollfd pfd{m_master, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char chunk[4096];
        // Takes whatever is there, so the result may be longer than minBytes.
        const ssize_t n = ::read(m_master, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(chunk, static_cast<qsizetype>(n));
    }
    return bytes;
}

QString PtyPair::missingPath()
{
    // A folder that exists with a name in it that never will.
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("no-such-port"));
}

} // namespace tovrel::e2e
