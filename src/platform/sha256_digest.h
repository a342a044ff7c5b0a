#pragma once
// SHA-256 over a stream of pieces, by OpenSSL (the fast one; uploads are hashed
// as they arrive). On Linux libcrypto is loaded the first time a digest is
// made, not with the program: most runs never upload, and a loaded libcrypto
// holds over a megabyte. The Windows build links OpenSSL in statically.
// Thread: one digest on one thread at a time; digests on several threads at once are fine.

#include <QByteArray>
#include <optional>

class Sha256Digest {
public:
    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(const Sha256Digest&) = delete;
    Sha256Digest& operator=(const Sha256Digest&) = delete;

    // False once anything failed, loading OpenSSL included: the digest is then lost.
    bool ok() const { return m_ok; }
    void add(const char* data, qsizetype size);
    // The 32 bytes of the digest, once; nullopt if anything failed.
    std::optional<QByteArray> finish();

private:
    void* m_context = nullptr;  // OpenSSL's EVP_MD_CTX
    bool m_ok = false;
};
