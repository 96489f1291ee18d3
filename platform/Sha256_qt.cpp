/*
 * Computes SHA-256 with Qt's hash alone: the pieces added feed one running hash, in order, until
 * the hex digest is taken.
 */
#include "platform/Sha256.h"

#include <QCryptographicHash>

namespace tovrel {

struct Sha256::State {
    QCryptographicHash hash{QCryptographicHash::Sha256};
};

Sha256::Sha256(std::uint64_t) : m_state(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::add(const char* data, std::size_t size)
{
    m_state->hash.addData(QByteArrayView(data, static_cast<qsizetype>(size)));
}

QByteArray Sha256::hex()
{
    const QByteArray digest = m_state->hash.result().toHex();
    // Without this, pieces added after a digest would extend the finished stream rather than start
    // a new one.
    m_state->hash.reset();
    return digest;
}

bool Sha256::fromLibrary() const
{
    return false;
}

void Sha256::loadInsteadForTests(const char*) {}

QByteArray Sha256::hexOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

} // namespace tovrel
