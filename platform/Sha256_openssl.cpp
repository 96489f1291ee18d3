#include "platform/Sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace tovrel {

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
};

namespace {

void begin(EVP_MD_CTX* context)
{
    // Only an exhausted heap fails these; a digest that silently lies is worse than stopping.
    if (!context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1)
        std::abort();
}

} // namespace

Sha256::Sha256() : m_state(std::make_unique<State>())
{
    m_state->context = EVP_MD_CTX_new();
    begin(m_state->context);
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(m_state->context);
}

void Sha256::add(const char* data, std::size_t size)
{
    if (size > 0 && EVP_DigestUpdate(m_state->context, data, size) != 1)
        std::abort();
}

QByteArray Sha256::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(m_state->context, digest, &size) != 1)
        std::abort();
    begin(m_state->context);
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(size)).toHex();
}

QByteArray Sha256::hexOf(const QByteArray& bytes)
{
    Sha256 sha;
    sha.add(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return sha.hex();
}

} // namespace tovrel
