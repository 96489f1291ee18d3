#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tovrel {

// SHA-256 of bytes given in one piece or in several. Where the build has OpenSSL's libcrypto
// (Sha256_openssl.cpp) a digest of many bytes is taken by it, on the processor's SHA
// instructions; the library is loaded only then, since its load and relocations cost more than
// Qt's QCryptographicHash takes for a small file. Elsewhere (the Windows kit has no OpenSSL) and
// for few bytes, Qt's code (Sha256_qt.cpp).
class Sha256 {
public:
    // From this many bytes on, the library's speed pays for its load. Its load costs a process
    // about 1.8 ms of CPU and 400 KiB of private memory (its relocations); Qt's code takes about
    // 3.6 ns a byte, libcrypto's 0.46 ns. The time alone breaks even near half a MiB; the memory,
    // paid again by every worker, puts the line at a whole MiB.
    static constexpr std::uint64_t kLibraryFromBytes = std::uint64_t(1) << 20;

    // `comingBytes`: how many bytes the digest will be of, as far as the caller knows; only the
    // choice of code follows it, never the digest.
    explicit Sha256(std::uint64_t comingBytes);
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const char* data, std::size_t size);
    // The digest of everything added, as 64 lower-case hex digits; adding afterwards starts over.
    QByteArray hex();
    // Whether libcrypto takes this digest (false where it was not worth loading or did not load).
    bool fromLibrary() const;

    static QByteArray hexOf(const QByteArray& bytes);

    // For tests only: the library the next loads try instead of the one found when building, so
    // that a failed load can be shown to fall back to Qt's code. Null restores the built one.
    static void loadInsteadForTests(const char* soname);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace tovrel
