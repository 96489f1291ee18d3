// The update file's digest against coreutils' sha256sum, at the lengths where SHA-256's padding
// changes shape (55/56 bytes: the length still fits the last block, or not; 64: a whole block),
// fed whole and in uneven pieces.
#include "platform/Sha256.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace tovrel::testing {
namespace {

QByteArray bytesOfLength(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 0x9E3779B9u;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

// What sha256sum says of the bytes; empty when it cannot be run.
QByteArray sha256sumOf(const QByteArray& bytes)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("sha256sum"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bytes"));
    QFile file(path);
    if (program.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    file.close();
    QProcess tool;
    tool.start(program, {path});
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
        return {};
    return tool.readAllStandardOutput().left(64);
}

class Sha256Length : public ::testing::TestWithParam<qsizetype> {};

TEST_P(Sha256Length, WholeAndInPiecesEqualsSha256sum)
{
    const QByteArray bytes = bytesOfLength(GetParam());
    const QByteArray expected = sha256sumOf(bytes);
    ASSERT_EQ(expected.size(), 64) << "sha256sum (coreutils) could not be run";

    EXPECT_EQ(Sha256::hexOf(bytes), expected);

    Sha256 sha;
    qsizetype at = 0;
    for (qsizetype piece = 1; at < bytes.size(); piece = piece * 3 + 1) {
        const qsizetype n = std::min(piece, bytes.size() - at);
        sha.add(bytes.constData() + at, static_cast<std::size_t>(n));
        at += n;
    }
    EXPECT_EQ(sha.hex(), expected);
    // The digest taken starts it over: the same bytes again give the same digest.
    sha.add(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    EXPECT_EQ(sha.hex(), expected);
}

INSTANTIATE_TEST_SUITE_P(Padding, Sha256Length,
                         ::testing::Values(0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, (1 << 20) + 7),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

} // namespace
} // namespace tovrel::testing
