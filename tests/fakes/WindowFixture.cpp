/*
 * Builds the window on the fakes and works it through its own button. open moves m_serial into the
 * window, so it serves once per test, while serial still points at the port for the test to drive.
 */
#include "fakes/WindowFixture.h"

#include <QFile>
#include <QPushButton>

namespace tovrel::testing {

WindowFixture::WindowFixture() : m_serial(std::make_unique<FakeSerial>())
{
    serial = m_serial.get();
}

void WindowFixture::TearDown()
{
    window.reset();
}

Window1& WindowFixture::open()
{
    window = Window1::Create(Services{&system, std::move(m_serial), &clock, &desktop});
    return *window;
}

Window1& WindowFixture::openConnected(const QString& portName)
{
    system.add(portName);
    Window1& w = open();
    EXPECT_TRUE(serial->IsOpen());
    return w;
}

QString WindowFixture::writeFile(const QString& name, const QByteArray& content)
{
    const QString path = tempDir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
}

void WindowFixture::load(const QString& path)
{
    // Queued before the click, because click() emits its signal before it returns.
    desktop.fileAnswers.push_back(path);
    window->cmdBrowse->click();
}

} // namespace tovrel::testing
