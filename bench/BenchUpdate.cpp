// Update throughput: the utility (through the test rig, offscreen) against the device simulator,
// compared with the wire limit and with a bare blocking loop that writes each line and reads
// until XON, against the same simulator in the same run.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kLines = 4000;
constexpr int kBaud = 115200;
constexpr int kBitsPerByte = 10;
constexpr int kTimeoutMs = 600000;

QByteArray hexRecord(unsigned address)
{
    QByteArray record = "10" + QByteArray::number(address & 0xFFFF, 16).rightJustified(4, '0') + "00";
    unsigned sum = 0x10 + (address >> 8 & 0xFF) + (address & 0xFF);
    for (unsigned i = 0; i < 16; ++i) {
        const unsigned byte = (address * 3 + i * 11) & 0xFF;
        sum += byte;
        record += QByteArray::number(byte, 16).rightJustified(2, '0');
    }
    record += QByteArray::number((0x100 - (sum & 0xFF)) & 0xFF, 16).rightJustified(2, '0');
    return ':' + record.toUpper();
}

struct Devsim {
    QProcess process;
    QString link;
    QString accepted;

    bool start(const QString& exe, const QString& dir, const QString& name, int baud)
    {
        link = dir + QStringLiteral("/") + name;
        accepted = link + QStringLiteral(".accepted");
        QStringList args{QStringLiteral("--link"), link, QStringLiteral("--accepted"), accepted};
        if (baud > 0)
            args << QStringLiteral("--baud") << QString::number(baud);
        process.start(exe, args);
        if (!process.waitForReadyRead(10000))
            return false;
        return process.readLine().startsWith("ready");
    }
    ~Devsim()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
    }
};

qint64 fileSize(const QString& path)
{
    return QFileInfo(path).size();
}

// Waits until the device has accepted `expected` bytes; returns ms from its first accepted byte
// to the last, measured from outside both peers.
double waitForAccepted(const QString& accepted, qint64 expected, QElapsedTimer& clock, qint64 startMs)
{
    qint64 first = -1;
    while (clock.elapsed() - startMs < kTimeoutMs) {
        const qint64 size = fileSize(accepted);
        const qint64 now = clock.nsecsElapsed();
        if (size > 0 && first < 0)
            first = now;
        if (size >= expected)
            return static_cast<double>(now - first) / 1e6;
        QThread::usleep(200);
    }
    return -1;
}

double runUtility(const QString& rig, const QString& devsimExe, const QString& dir, const QString& hexPath,
                  qint64 expected, int baud)
{
    Devsim device;
    if (!device.start(devsimExe, dir, QStringLiteral("usbserial-BENCH"), baud))
        return -1;
    QProcess rigProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    rigProcess.setProcessEnvironment(env);
    rigProcess.start(rig, {QStringLiteral("--port"), QStringLiteral("usbserial-BENCH=") + device.link});
    auto command = [&](const QByteArray& line) {
        rigProcess.write(line + '\n');
        while (!rigProcess.canReadLine() && rigProcess.waitForReadyRead(kTimeoutMs)) {
        }
        return rigProcess.readLine();
    };
    command("file " + hexPath.toUtf8());
    command("click cmdBrowse");
    QElapsedTimer clock;
    clock.start();
    command("click btnUpdate");
    const double ms = waitForAccepted(device.accepted, expected, clock, 0);
    command("quit");
    rigProcess.waitForFinished(5000);
    return ms;
}

double runBareLoop(const QString& devsimExe, const QString& dir, const QList<QByteArray>& lines,
                   qint64 expected, int baud)
{
    Devsim device;
    if (!device.start(devsimExe, dir, QStringLiteral("usbserial-BARE"), baud))
        return -1;
    const int fd = ::open(QFile::encodeName(device.link).constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    QElapsedTimer clock;
    clock.start();
    if (::write(fd, "RRMR\x05", 5) != 5)
        return -1;
    QThread::msleep(100);
    // Timed from the first accepted line to the last, as the utility's side is.
    qint64 started = -1;
    for (const QByteArray& line : lines) {
        const QByteArray out = line + '\r';
        if (::write(fd, out.constData(), static_cast<size_t>(out.size())) != out.size())
            return -1;
        char answer[64];
        bool xon = false;
        while (!xon) {
            const ssize_t n = ::read(fd, answer, sizeof answer);
            if (n <= 0)
                return -1;
            xon = memchr(answer, 0x11, static_cast<size_t>(n)) != nullptr;
        }
        if (started < 0)
            started = clock.nsecsElapsed();
    }
    ::close(fd);
    (void)expected;
    return static_cast<double>(clock.nsecsElapsed() - started) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString here = QCoreApplication::applicationDirPath();
    const QString rig = here + QStringLiteral("/../tools/rig/tovrel-rig");
    const QString devsim = here + QStringLiteral("/../tools/devsim/tovrel-devsim");
    if (!QFileInfo::exists(rig) || !QFileInfo::exists(devsim)) {
        std::fprintf(stderr, "build tovrel-rig and tovrel-devsim first\n");
        return 1;
    }
    QTemporaryDir dir;
    QList<QByteArray> lines;
    QByteArray file;
    qint64 wireBytes = 0;
    for (int i = 0; i < kLines; ++i) {
        lines << hexRecord(static_cast<unsigned>(i) * 16);
        file += lines.back() + "\r\n";
        wireBytes += lines.back().size() + 1 + 2;
    }
    const qint64 expected = wireBytes - 2 * kLines;   // accepted lines with their CR
    const QString hexPath = dir.filePath(QStringLiteral("bench.HEX"));
    {
        QFile out(hexPath);
        if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size())
            return 1;
    }
    const double wireMs = static_cast<double>(wireBytes) * kBitsPerByte * 1000.0 / kBaud;

    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 2;
    double utility = 1e12, bare = 1e12;
    for (int r = 0; r < rounds; ++r) {
        const double u = runUtility(rig, devsim, dir.path(), hexPath, expected, kBaud);
        const double b = runBareLoop(devsim, dir.path(), lines, expected, kBaud);
        std::printf("  round %d at %d baud: utility %.0f ms, bare loop %.0f ms\n", r + 1, kBaud, u, b);
        if (u > 0)
            utility = std::min(utility, u);
        if (b > 0)
            bare = std::min(bare, b);
    }
    double utilityFast = 1e12, bareFast = 1e12;
    for (int r = 0; r < rounds; ++r) {
        utilityFast = std::min(utilityFast, runUtility(rig, devsim, dir.path(), hexPath, expected, 0));
        bareFast = std::min(bareFast, runBareLoop(devsim, dir.path(), lines, expected, 0));
    }

    std::printf("Update of %d Intel HEX lines of 16 data bytes (best of %d)\n", kLines, rounds);
    std::printf("  wire limit at %d baud:              %8.0f ms\n", kBaud, wireMs);
    std::printf("  utility, first line to last accept: %8.0f ms = %.3f x the wire limit\n", utility,
                utility / wireMs);
    std::printf("  bare blocking loop:                 %8.0f ms = %.3f x the wire limit\n", bare, bare / wireMs);
    std::printf("  ratio utility / bare loop:          %8.3f x (target at most 1.05 x)\n", utility / bare);
    std::printf("  without line-rate emulation: utility %.0f ms, bare loop %.0f ms, overhead %.0f us per line\n",
                utilityFast, bareFast, (utilityFast - bareFast) * 1000.0 / kLines);
    return 0;
}
