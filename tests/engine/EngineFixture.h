#pragma once

#include "fakes/FakeSerial.h"
#include "fakes/VirtualClock.h"
#include "update/UpdateFile.h"
#include "update/UpdateJob.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>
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

// What the engine told its faces.
struct EngineEvents : UpdateObserver, LinkObserver {
    int started = 0;
    int completed = 0;
    int completedLines = -1;
    int stopped = 0;
    int accepted = 0;
    int stale = 0;
    int refused = 0;
    int ignored = 0;
    int surplus = 0;
    int slipped = 0;
    QString slippedCounts;   // "ANSWERS to COPIES"
    int lightChanges = 0;
    int portErrors = 0;
    QList<QByteArray> dataLines;
    QStringList lost;   // "PORT during LINE of LINES" or "PORT idle"
    QList<UpdateOutcome> outcomes;   // every updateEnded, in order

    void updateStarted(int) override { ++started; }
    void answerJudged(const QByteArray&, Answer how) override
    {
        accepted += how == Answer::Accepted;
        refused += how == Answer::Refused;
        stale += how == Answer::Stale;
        ignored += how == Answer::Ignored;
        surplus += how == Answer::Surplus;
    }
    void updateEnded(const UpdateOutcome& outcome) override
    {
        outcomes << outcome;
        switch (outcome.kind) {
        case UpdateOutcome::Kind::Completed:
            ++completed;
            completedLines = outcome.accepted;
            return;
        case UpdateOutcome::Kind::Slipped:
            ++slipped;
            slippedCounts = QStringLiteral("%1 to %2").arg(outcome.answers).arg(outcome.copies);
            return;
        case UpdateOutcome::Kind::Disconnected:
            lost << QStringLiteral("%1 during %2 of %3").arg(outcome.port).arg(outcome.line).arg(outcome.lines);
            [[fallthrough]];
        default:
            // Ended where it stood: nothing more goes out.
            ++stopped;
            return;
        }
    }
    void bytesArrived() override { ++lightChanges; }
    void portError() override { ++portErrors; }
    void dataLine(const QByteArray& chunk) override { dataLines << chunk; }
    void portLost(const QString& port) override { lost << QStringLiteral("%1 idle").arg(port); }
};

// The engine alone on the fakes, with no application object: the link, the file and a session.
class EngineFixture : public ::testing::Test {
protected:
    FakeSerialSystem system;
    VirtualClock clock;
    FakeSerial* serial = nullptr;
    UpdateFile file;
    std::unique_ptr<UpdateJob> job;
    // The job's parts, as a face reaches them.
    Link* link = nullptr;
    UpdateSession* session = nullptr;
    EngineEvents events;
    QTemporaryDir tempDir;

    EngineFixture()
    {
        auto port = std::make_unique<FakeSerial>();
        serial = port.get();
        job = std::make_unique<UpdateJob>(system, std::move(port), clock, file);
        link = &job->link();
        session = &job->session();
        job->setObservers(&events, &events);
    }

    // Opens the one listed port, as discovery does.
    void connect(const QString& name = QStringLiteral("ttyUSB0"))
    {
        system.add(name);
        ASSERT_TRUE(link->open(system.ports.back()));
    }
    // Writes a file into the test's folder and returns its path.
    QString writeFile(const QString& name, const QByteArray& content)
    {
        const QString path = tempDir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return path;
    }
    // Connects, loads the file and starts the update.
    void start(const QByteArray& content)
    {
        connect();
        QString error;
        ASSERT_TRUE(file.load(writeFile(QStringLiteral("fw.hex"), content), &error)) << error.toStdString();
        session->start();
    }
};

} // namespace tovrel::testing
