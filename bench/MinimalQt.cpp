// The least an event-driven Qt program can do for the update handshake: one QSerialPort, the
// start command, the start delay, then each line written from the event loop once the answer to
// the one before holds ACK and XON (a zero-interval timer, as the window's 1 ms pacing is) and
// flushed at once, the same line again on XON alone or after a second of silence. Nothing is
// shown. It writes through Qt's own path, so the window's one shortcut past it (a line written
// straight to the port when nothing is queued) shows in the figures. The benchmark's floor for
// what the window's design costs beyond the machine. With --window it is a GUI program with one
// empty window shown, so its event loop is of the window's kind. Driven like the bare loop:
// "ready" once the line is open, "go" on stdin starts, "done" after the last answer.
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <memory>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    const bool window = argc == 4 && QByteArray(argv[1]) == "--window";
    if (argc != 3 && !window)
        return 2;
    std::unique_ptr<QCoreApplication> app =
        window ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    std::unique_ptr<QWidget> shown;
    if (window) {
        shown = std::make_unique<QWidget>();
        shown->resize(600, 252);
        shown->show();
        ++argv;
    }
    QFile hex(QString::fromLocal8Bit(argv[2]));
    if (!hex.open(QIODevice::ReadOnly))
        return 1;
    QList<QByteArray> lines;
    for (QByteArray line : hex.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            lines << line + '\r';
    }

    QSerialPort port(QString::fromLocal8Bit(argv[1]));
    port.setBaudRate(QSerialPort::Baud115200);
    if (!port.open(QIODevice::ReadWrite))
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);

    qsizetype next = 0;
    QByteArray gathered;
    QTimer pace;
    pace.setSingleShot(true);
    QTimer resend;
    resend.setSingleShot(true);
    resend.setInterval(1000);
    auto send = [&] {
        port.write(lines[next]);
        port.flush();
        resend.start();
    };
    QObject::connect(&pace, &QTimer::timeout, [&] {
        if (next < lines.size()) {
            send();
        } else {
            std::printf("done\n");
            std::fflush(stdout);
        }
    });
    QObject::connect(&resend, &QTimer::timeout, send);
    QObject::connect(&port, &QSerialPort::readyRead, [&] {
        gathered += port.readAll();
        if (!gathered.contains('\x11') || next >= lines.size())
            return;
        const bool ack = gathered.contains('\x06');
        gathered.clear();
        if (!ack) {
            send();
            return;
        }
        resend.stop();
        ++next;
        pace.start(0);
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char command[64];
        const ssize_t n = ::read(STDIN_FILENO, command, sizeof command);
        if (n <= 0 || QByteArray(command, static_cast<int>(n)).startsWith("quit")) {
            app->quit();
            return;
        }
        port.write("RRMR\x05", 5);
        pace.start(2000);
    });
    return app->exec();
}
