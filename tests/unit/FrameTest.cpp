// What the window shows changes at most once a frame, and a screen reader hears the outcome at a
// pace it can follow.
#include "fakes/WindowFixture.h"
#include "ui/Oval.h"

#include <QAccessible>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <QApplication>
#include <QLabel>
#include <QPushButton>

namespace tovrel::testing {
namespace {

const QByteArray kAckXon("\x06\x11", 2);

QByteArray lines(int count)
{
    QByteArray file;
    for (int i = 0; i < count; ++i)
        file += "line-" + QByteArray::number(i) + "\n";
    return file + ";\n";
}

class Frame : public WindowFixture {
protected:
    // Shown, connected, loaded and started; the first line has just gone out.
    Window1& startShown(int count)
    {
        Window1& w = openConnected();
        load(writeFile(QStringLiteral("fw.hex"), lines(count)));
        w.show();
        QApplication::processEvents();
        w.btnUpdate->click();
        clock.advance(2000);
        QApplication::processEvents();
        return w;
    }

    // The device accepts the line in flight at once; a millisecond later the next goes out. Once
    // every line is in, it answers nothing more, and the update ends after its silence.
    void acceptOne(int ms = 1)
    {
        if (serial->writes.size() > m_answered + 1) {
            m_answered = serial->writes.size() - 1;
            serial->feed(kAckXon);
        }
        clock.advance(ms);
        QApplication::processEvents();
    }

private:
    // Writes answered, the start command's aside.
    size_t m_answered = 0;
};

TEST_F(Frame, ManyLinesAcceptedWithinOneFrameGiveOneRepaintAndTheLastValueIsPainted)
{
    Window1& w = startShown(40);
    const int paintsBefore = w.ProgressBar1->paintCount();
    for (int i = 0; i < 12; ++i)
        acceptOne();
    // Every line moved the value the code reads; within the frame, nothing was painted yet.
    EXPECT_EQ(w.ProgressBar1->value(), 13);
    EXPECT_EQ(w.SendFileRow(), 13);
    EXPECT_LE(w.ProgressBar1->paintCount() - paintsBefore, 1);

    clock.advance(16);
    QApplication::processEvents();
    EXPECT_EQ(w.ProgressBar1->paintCount() - paintsBefore, 1);
    EXPECT_EQ(w.ProgressBar1->paintedValue(), w.ProgressBar1->value());

    // To the end: the bar paints its last value before it hides.
    while (w.FLASHUPDATE())
        acceptOne();
    EXPECT_EQ(w.ProgressBar1->paintedValue(), 40);
    EXPECT_FALSE(w.ProgressBar1->isVisible());
    EXPECT_EQ(w.lblInfo->text(), "Tovrel update complete!");
}

TEST_F(Frame, TheLightIsPaintedAtMostOnceAFrame)
{
    Window1& w = openConnected();
    w.show();
    QApplication::processEvents();
    int paints = 0;
    struct Counter : QObject {
        int* count;
        explicit Counter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++*count;
            return false;
        }
    } counter(&paints);
    w.Oval1->installEventFilter(&counter);
    for (int i = 0; i < 9; ++i) {
        serial->feed("x");
        clock.advance(1);
        QApplication::processEvents();
    }
    EXPECT_EQ(paints, 0);
    clock.advance(16);
    QApplication::processEvents();
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(Oval::colourName(w.Oval1->FillColor()), "Green");
}

// ---- What a screen reader hears --------------------------------------------------------------

struct Heard {
    QObject* object;
    QAccessible::Event type;
    std::int64_t atMs;
    QVariant value;
    QString info;
};

std::vector<Heard>* s_heard = nullptr;
const VirtualClock* s_clock = nullptr;
const QLabel* s_info = nullptr;

void listen(QAccessibleEvent* event)
{
    if (!s_heard)
        return;
    QVariant value;
    if (event->type() == QAccessible::ValueChanged)
        value = static_cast<QAccessibleValueChangeEvent*>(event)->value();
    s_heard->push_back({event->object(), event->type(), s_clock->now(), value, s_info ? s_info->text() : QString()});
}

class Heard300Lines : public Frame {
protected:
    void SetUp() override
    {
        // As a screen reader's arrival does: Qt hands events to the update handler only while
        // accessibility is on, and offscreen nothing turns it on.
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
        m_previous = QAccessible::installUpdateHandler(listen);
    }
    void TearDown() override
    {
        s_heard = nullptr;
        QAccessible::installUpdateHandler(m_previous);
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(false);
        Frame::TearDown();
    }
    std::vector<Heard> heard;
    QAccessible::UpdateHandler m_previous = nullptr;
};

TEST_F(Heard300Lines, TheOutcomeIsAnnouncedProgressAFewTimesASecondAndTheLightOnceASecond)
{
    Window1& w = startShown(300);
    s_heard = &heard;
    s_clock = &clock;
    s_info = w.lblInfo;
    const std::int64_t started = clock.now();
    // Each answer comes a little later, so the update lasts some seconds.
    while (w.FLASHUPDATE())
        acceptOne(10);
    clock.advance(2000);
    const double seconds = static_cast<double>(clock.now() - started) / 1000.0;

    std::vector<Heard> progress, light, info;
    for (const Heard& h : heard) {
        if (h.object == w.ProgressBar1 && h.type == QAccessible::ValueChanged)
            progress.push_back(h);
        else if (h.object == w.Oval1)
            light.push_back(h);
        else if (h.object == w.lblInfo)
            info.push_back(h);
    }
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info.back().info, "Tovrel update complete!");

    ASSERT_FALSE(progress.empty());
    EXPECT_LE(progress.size(), static_cast<size_t>(seconds * 4 + 2));
    EXPECT_EQ(progress.back().value.toInt(), 300);
    for (size_t i = 1; i + 1 < progress.size(); ++i)
        EXPECT_GE(progress[i].atMs - progress[i - 1].atMs, 250);

    ASSERT_FALSE(light.empty());
    EXPECT_LE(light.size(), static_cast<size_t>(seconds + 1));
    for (size_t i = 1; i < light.size(); ++i)
        EXPECT_GE(light[i].atMs - light[i - 1].atMs, 1000);
    // What it says is always the colour now.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w.Oval1);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Description), Oval::colourName(w.Oval1->FillColor()));
}

TEST_F(Frame, TheBarReadsAsTheLineItHasReached)
{
    Window1& w = startShown(30);
    for (int i = 0; i < 4; ++i)
        acceptOne();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w.ProgressBar1);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Value), "line 5 of 30");
    ASSERT_NE(face->valueInterface(), nullptr);
    EXPECT_EQ(face->valueInterface()->currentValue().toInt(), 5);
    EXPECT_EQ(face->valueInterface()->maximumValue().toInt(), 30);
}

} // namespace
} // namespace tovrel::testing
