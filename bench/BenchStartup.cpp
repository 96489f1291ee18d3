// Start-up: process start to the window shown and answering, and resident memory at rest,
// for the window with the real Qt services (the test rig, offscreen, no port).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

long residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString rig = QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/rig/tovrel-rig");
    if (!QFileInfo::exists(rig)) {
        std::fprintf(stderr, "build tovrel-rig first\n");
        return 1;
    }
    constexpr int kRounds = 5;
    double best = 1e9;
    long rest = 0;
    for (int i = 0; i < kRounds; ++i) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        process.start(rig, {});
        process.write("state\n");
        while (!process.canReadLine() && process.waitForReadyRead(10000)) {
        }
        best = std::min(best, static_cast<double>(clock.nsecsElapsed()) / 1e6);
        QThread::msleep(500);
        rest = residentKiB(process.processId());
        process.write("quit\n");
        process.waitForFinished(5000);
    }
    std::printf("Start-up (best of %d, offscreen)\n", kRounds);
    std::printf("  process start to window shown and answering: %6.1f ms\n", best);
    std::printf("  resident memory at rest:                     %6.1f MiB\n", rest / 1024.0);
    return 0;
}
