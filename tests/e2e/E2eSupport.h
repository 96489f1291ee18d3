#pragma once

// Shared steps of the end-to-end tests that run the window against tovrel-devsim.
#include "Devsim.h"
#include "RigDriver.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <ostream>
#include <vector>

// Byte strings in failure messages: their size and the start of their bytes in hex, since lines
// may be binary or megabytes long. Global, where argument-dependent lookup finds it.
inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    constexpr qsizetype kShown = 48;
    *os << bytes.size() << " bytes [" << bytes.left(kShown).toHex(' ').toStdString()
        << (bytes.size() > kShown ? " ...]" : "]");
}

namespace tovrel::e2e {

#if defined(__SANITIZE_ADDRESS__)
#define TOVREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVREL_ASAN 1
#endif
#endif
#ifdef TOVREL_ASAN
// AddressSanitizer's shadow memory and its quarantine of freed blocks come on top.
constexpr qint64 kMostResidentKiB = 600 * 1024;
#else
// Resident memory of the window that only a pile-up or an unbounded buffer reaches.
constexpr qint64 kMostResidentKiB = 200 * 1024;
#endif

// The name under which the rig lists the simulator's link.
inline const QString kDevicePortName = QStringLiteral("usbserial-T1");
inline const QString kUpdateComplete = QStringLiteral("Tovrel update complete!");
// An Intel HEX end-of-file record marked with ';': the update stops at the first line with one.
inline const QByteArray kEndMark = QByteArrayLiteral(":00000001FF;");

// --- Files -----------------------------------------------------------------------------------

// Intel HEX data records, each different (its address and data), with a correct checksum.
std::vector<QByteArray> hexRecords(int count);
// Each line followed by `end`; the last one only when finalEnd.
QByteArray joinLines(const std::vector<QByteArray>& lines, const QByteArray& end, bool finalEnd = true);
// The lines an update sends: those before the first one holding ';'.
std::vector<QByteArray> linesBeforeEndMark(const std::vector<QByteArray>& lines);
// The first `count` lines.
std::vector<QByteArray> firstOf(const std::vector<QByteArray>& lines, size_t count);
// What the device accepts for these lines: each followed by CR.
QByteArray withCr(const std::vector<QByteArray>& lines);
// Writes the file; fails the test when it cannot.
void writeFile(const QString& path, const QByteArray& bytes);

// --- The rig's process, seen from outside (Linux /proc) --------------------------------------

// The one running tovrel-rig that this test process started.
qint64 rigProcessId();
// User plus system CPU time the process has used so far.
double cpuSeconds(qint64 pid);
// Its resident memory.
qint64 residentKiB(qint64 pid);

// --- Checks on a state -----------------------------------------------------------------------

QString textOf(const QJsonObject& state, const QString& control);
// Loaded: `rows` rows, `toSend` lines without ';', Update enabled as given.
::testing::AssertionResult isLoaded(const QJsonObject& state, const QString& fileName, int rows, int toSend,
                                    bool updateEnabled);
// The update has begun and its first line is held back by the start delay.
::testing::AssertionResult isStartingUpdate(const QJsonObject& state);
// The update has ended as complete after `sent` lines went out.
::testing::AssertionResult isComplete(const QJsonObject& state, int sent);

// Waits until the rig has connected by itself to its lone port, the simulator.
void waitConnected(RigDriver& rig);

// Waits for "Tovrel update complete!" (allow for the 2 s start delay and any resends); on a
// timeout, fails naming the few members that tell why, not the whole state.
QJsonObject waitUpdateComplete(RigDriver& rig, int timeoutMs);

// Alive and idle after trouble: answers at once, uses little CPU while it waits for 2 s (a
// spinning event loop would burn the whole of it), shows no message box, and Close still closes.
// Returns the state seen after the wait, before Close.
QJsonObject expectAliveQuietAndClosable(RigDriver& rig);

// --- One update from file to device ----------------------------------------------------------

// Writes the file, starts the simulator with devsimOptions and the rig with the simulator as its
// lone port (so it connects by itself), and waits for that connection.
class UpdateSession {
public:
    static constexpr int kLoadTimeoutMs = 30000;

    UpdateSession(const QByteArray& fileBytes, const QStringList& devsimOptions,
                  const QString& fileName = QStringLiteral("firmware.HEX"));

    Devsim& device() { return m_device; }
    RigDriver& rig() { return *m_rig; }
    QString filePath() const { return m_filePath; }
    QString fileName() const { return m_fileName; }

    // Answers the file dialog with the file and presses Browse; returns the state after.
    QJsonObject load();
    // Presses Update; returns the state after.
    QJsonObject start();
    // waitUpdateComplete on this session's rig.
    QJsonObject waitComplete(int timeoutMs);

private:
    QTemporaryDir m_dir;
    QString m_fileName;
    QString m_filePath;
    Devsim m_device;
    // Made after the simulator is ready, so the lone port is there to connect to.
    std::optional<RigDriver> m_rig;
};

} // namespace tovrel::e2e
