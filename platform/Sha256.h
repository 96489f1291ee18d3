#pragma once

#include <QByteArray>

#include <cstddef>
#include <memory>

namespace tovrel {

// SHA-256 of bytes given in one piece or in several. Where the build has OpenSSL's libcrypto
// (Sha256_openssl.cpp) it uses that, which runs on the processor's SHA instructions; elsewhere
// (the Windows kit has no OpenSSL) Qt's QCryptographicHash (Sha256_qt.cpp).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const char* data, std::size_t size);
    // The digest of everything added, as 64 lower-case hex digits; adding afterwards starts over.
    QByteArray hex();

    static QByteArray hexOf(const QByteArray& bytes);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace tovrel
