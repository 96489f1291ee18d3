#include "platform/Sha256.h"

#include <QCryptographicHash>

// The prototypes only: libcrypto is opened at run time, never linked.
#include <openssl/evp.h>

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>

#ifndef TOVREL_LIBCRYPTO_SONAME
#error "TOVREL_LIBCRYPTO_SONAME names the libcrypto the build found"
#endif

namespace tovrel {

namespace {

// The six functions a digest takes from libcrypto.
struct Evp {
    decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
    decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
};

std::mutex g_loadMutex;
bool g_loadTried = false;
const Evp* g_evp = nullptr;
std::string g_sonameForTests;

template <typename Function>
bool take(void* library, const char* name, Function* function)
{
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}

// libcrypto's functions, loaded on the first call that wants them; null when the library or one
// of them is missing, and then Qt's code takes the digest.
const Evp* evp()
{
    const std::lock_guard<std::mutex> lock(g_loadMutex);
    if (g_loadTried)
        return g_evp;
    g_loadTried = true;
    const char* soname = g_sonameForTests.empty() ? TOVREL_LIBCRYPTO_SONAME : g_sonameForTests.c_str();
    // Local: its symbols are this file's alone and never answer another library's lookups.
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    static Evp loaded;
    Evp functions;
    if (take(library, "EVP_MD_CTX_new", &functions.ctxNew) && take(library, "EVP_MD_CTX_free", &functions.ctxFree) &&
        take(library, "EVP_sha256", &functions.sha256) && take(library, "EVP_DigestInit_ex", &functions.init) &&
        take(library, "EVP_DigestUpdate", &functions.update) && take(library, "EVP_DigestFinal_ex", &functions.final)) {
        loaded = functions;
        g_evp = &loaded;
    } else {
        dlclose(library);
    }
    return g_evp;
}

void begin(const Evp& evp, EVP_MD_CTX* context)
{
    // Only an exhausted heap fails these; a digest that silently lies is worse than stopping.
    if (!context || evp.init(context, evp.sha256(), nullptr) != 1)
        std::abort();
}

} // namespace

struct Sha256::State {
    // Either libcrypto's context (with its functions) or Qt's hash.
    const Evp* evp = nullptr;
    EVP_MD_CTX* context = nullptr;
    std::unique_ptr<QCryptographicHash> hash;
};

Sha256::Sha256(std::uint64_t comingBytes) : m_state(std::make_unique<State>())
{
    if (comingBytes >= kLibraryFromBytes)
        m_state->evp = evp();
    if (m_state->evp) {
        m_state->context = m_state->evp->ctxNew();
        begin(*m_state->evp, m_state->context);
    } else {
        m_state->hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
    }
}

Sha256::~Sha256()
{
    if (m_state->evp)
        m_state->evp->ctxFree(m_state->context);
}

void Sha256::add(const char* data, std::size_t size)
{
    if (size == 0)
        return;
    if (!m_state->evp) {
        m_state->hash->addData(QByteArrayView(data, static_cast<qsizetype>(size)));
        return;
    }
    if (m_state->evp->update(m_state->context, data, size) != 1)
        std::abort();
}

QByteArray Sha256::hex()
{
    if (!m_state->evp) {
        const QByteArray digest = m_state->hash->result().toHex();
        m_state->hash->reset();
        return digest;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (m_state->evp->final(m_state->context, digest, &size) != 1)
        std::abort();
    begin(*m_state->evp, m_state->context);
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(size)).toHex();
}

bool Sha256::fromLibrary() const
{
    return m_state->evp != nullptr;
}

QByteArray Sha256::hexOf(const QByteArray& bytes)
{
    Sha256 sha(static_cast<std::uint64_t>(bytes.size()));
    sha.add(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return sha.hex();
}

void Sha256::loadInsteadForTests(const char* soname)
{
    // A library loaded before stays open: a digest under way may still use it.
    const std::lock_guard<std::mutex> lock(g_loadMutex);
    g_sonameForTests = soname ? soname : "";
    g_loadTried = false;
    g_evp = nullptr;
}

} // namespace tovrel
