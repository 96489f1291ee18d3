#pragma once

#include "fakes/FakeDesktop.h"
#include "fakes/FakeSerial.h"
#include "fakes/VirtualClock.h"
#include "ui/ProgressBar.h"
#include "ui/Window1.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <ostream>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << "hex:" << bytes.toHex().toStdString();
}

namespace tovrel::testing {

// A window built on the fakes. Set up ports and answers first, then open().
class WindowFixture : public ::testing::Test {
protected:
    FakeSerialSystem system;
    VirtualClock clock;
    FakeDesktop desktop;
    FakeSerial* serial = nullptr;   // owned by the window once open
    std::unique_ptr<Window1> window;
    QTemporaryDir tempDir;

    WindowFixture();
    void TearDown() override;

    Window1& open();
    // Opens with one port that connects by itself.
    Window1& openConnected(const QString& portName = QStringLiteral("usbserial-A1"));
    // Writes a file into the test's folder and returns its path.
    QString writeFile(const QString& name, const QByteArray& content);
    // Browse and choose this file.
    void load(const QString& path);

private:
    std::unique_ptr<FakeSerial> m_serial;
};

} // namespace tovrel::testing
