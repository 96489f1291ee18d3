// Loading a large update file: Browse press to "Selected file: ...", and the memory it takes,
// against a bare loop that reads the same file into a vector of byte strings.
#include "fakes/FakeDesktop.h"
#include "fakes/FakeSerial.h"
#include "fakes/VirtualClock.h"
#include "ui/Listbox.h"
#include "ui/Window1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace tovrel;
using namespace tovrel::testing;

namespace {

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        std::getline(status, key);
    }
    return 0;
}

// Intel HEX data records of 16 bytes, CR LF, with an end record.
QByteArray makeHexFile(qsizetype targetBytes)
{
    QByteArray file;
    file.reserve(targetBytes + 64);
    unsigned address = 0;
    while (file.size() < targetBytes) {
        QByteArray record = QByteArray::number(0x10, 16).rightJustified(2, '0') +
                            QByteArray::number(address & 0xFFFF, 16).rightJustified(4, '0') + "00";
        unsigned sum = 0x10 + (address >> 8 & 0xFF) + (address & 0xFF);
        for (int i = 0; i < 16; ++i) {
            const unsigned byte = (address + static_cast<unsigned>(i) * 7) & 0xFF;
            sum += byte;
            record += QByteArray::number(byte, 16).rightJustified(2, '0');
        }
        record += QByteArray::number((0x100 - (sum & 0xFF)) & 0xFF, 16).rightJustified(2, '0');
        file += ':' + record.toUpper() + "\r\n";
        address += 16;
    }
    file += ":00000001FF\r\n";
    return file;
}

double loadWithWindow(const QString& path, long* growthKiB, int* rows)
{
    FakeSerialSystem system;
    system.add(QStringLiteral("ttyUSB0"));
    VirtualClock clock;
    FakeDesktop desktop;
    std::unique_ptr<Window1> window = Window1::Create(Services{&system, std::make_unique<FakeSerial>(), &clock, &desktop});
    desktop.fileAnswers.push_back(path);

    const long before = residentKiB();
    QElapsedTimer timer;
    timer.start();
    window->cmdBrowse->click();
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    *growthKiB = residentKiB() - before;
    *rows = window->Listbox1->ListCount();
    if (!window->lblFileName->text().startsWith(QStringLiteral("Selected file: ")))
        std::fprintf(stderr, "load failed: %s\n", qPrintable(window->lblFileName->text()));
    return ms;
}

double loadBare(const QString& path, long* growthKiB, size_t* rows)
{
    const long before = residentKiB();
    QElapsedTimer timer;
    timer.start();
    std::vector<QByteArray> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        lines.push_back(std::move(line));
    }
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    *growthKiB = residentKiB() - before;
    *rows = lines.size();
    return ms;
}

} // namespace

// Each measurement runs in a fresh process of its own, so no heap left by one flatters the other.
int runOne(const QString& mode, const QString& path)
{
    constexpr int kRounds = 3;
    double best = 1e9;
    long growth = 0;
    long rows = 0;
    for (int i = 0; i < kRounds; ++i) {
        long g = 0;
        double ms = 0;
        if (mode == QLatin1String("window")) {
            int n = 0;
            ms = loadWithWindow(path, &g, &n);
            rows = n;
        } else {
            size_t n = 0;
            ms = loadBare(path, &g, &n);
            rows = static_cast<long>(n);
        }
        best = std::min(best, ms);
        if (i == 0)
            growth = g;
    }
    std::printf("%f %ld %ld\n", best, growth, rows);
    return 0;
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3)
        return runOne(args[1], args[2]);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.HEX"));
    const QByteArray content = makeHexFile(20 * 1000 * 1000);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    const double fileMiB = static_cast<double>(content.size()) / (1024.0 * 1024.0);

    struct Result {
        double ms = 0;
        double growthMiB = 0;
        long rows = 0;
    };
    auto measure = [&](const QString& mode) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {mode, path});
        child.waitForFinished(-1);
        Result r;
        long growthKiB = 0;
        std::sscanf(child.readAllStandardOutput().constData(), "%lf %ld %ld", &r.ms, &growthKiB, &r.rows);
        r.growthMiB = growthKiB / 1024.0;
        return r;
    };
    const Result window = measure(QStringLiteral("window"));
    const Result bare = measure(QStringLiteral("bare"));

    std::printf("Loading a %.1f MiB update file of %ld lines (best of 3, each side in its own process)\n",
                fileMiB, window.rows);
    std::printf("  utility, Browse to \"Selected file\":  %8.1f ms\n", window.ms);
    std::printf("  bare loop into vector<QByteArray>:   %8.1f ms (%ld lines)\n", bare.ms, bare.rows);
    std::printf("  time ratio utility / bare loop:      %8.2f x (target at most 1.5 x)\n", window.ms / bare.ms);
    std::printf("  memory growth, utility:              %8.1f MiB = %.2f x the file (target at most 3 x)\n",
                window.growthMiB, window.growthMiB / fileMiB);
    std::printf("  memory growth, bare loop:            %8.1f MiB = %.2f x the file\n", bare.growthMiB,
                bare.growthMiB / fileMiB);
    return 0;
}
