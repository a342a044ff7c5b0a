#include "platform/sha256_digest.h"

#include <openssl/evp.h>

#ifndef Q_OS_WIN
#include <QLibrary>
#endif

namespace {

// The few OpenSSL calls a digest needs.
struct Crypto {
    decltype(&EVP_MD_CTX_new) newContext = nullptr;
    decltype(&EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
    bool complete() const { return newContext && freeContext && sha256 && init && update && final; }
};

#ifdef Q_OS_WIN

const Crypto* crypto()
{
    static const Crypto linked{&EVP_MD_CTX_new,    &EVP_MD_CTX_free,  &EVP_sha256,
                               &EVP_DigestInit_ex, &EVP_DigestUpdate, &EVP_DigestFinal_ex};
    return &linked;
}

#else

template <typename Function>
void resolve(QLibrary& library, const char* name, Function& into)
{
    into = reinterpret_cast<Function>(library.resolve(name));
}

// Loaded once, by the first digest; stays loaded. Null when libcrypto 3 is missing.
const Crypto* crypto()
{
    static const Crypto* const loaded = []() -> const Crypto* {
        static QLibrary library(QStringLiteral("crypto"), 3);
        static Crypto found;
        if (!library.load())
            return nullptr;
        resolve(library, "EVP_MD_CTX_new", found.newContext);
        resolve(library, "EVP_MD_CTX_free", found.freeContext);
        resolve(library, "EVP_sha256", found.sha256);
        resolve(library, "EVP_DigestInit_ex", found.init);
        resolve(library, "EVP_DigestUpdate", found.update);
        resolve(library, "EVP_DigestFinal_ex", found.final);
        return found.complete() ? &found : nullptr;
    }();
    return loaded;
}

#endif

}  // namespace

Sha256Digest::Sha256Digest()
{
    const Crypto* c = crypto();
    if (!c)
        return;
    EVP_MD_CTX* context = c->newContext();
    m_context = context;
    m_ok = context && c->init(context, c->sha256(), nullptr) == 1;
}

Sha256Digest::~Sha256Digest()
{
    if (m_context)
        crypto()->freeContext(static_cast<EVP_MD_CTX*>(m_context));
}

void Sha256Digest::add(const char* data, qsizetype size)
{
    if (m_ok && size > 0)
        m_ok = crypto()->update(static_cast<EVP_MD_CTX*>(m_context), data, static_cast<size_t>(size)) == 1;
}

std::optional<QByteArray> Sha256Digest::finish()
{
    if (!m_ok)
        return std::nullopt;
    m_ok = false;
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (crypto()->final(static_cast<EVP_MD_CTX*>(m_context), bytes, &length) != 1)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length));
}
