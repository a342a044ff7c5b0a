/*
 * Builds an RSA key and a certificate signed with that same key, writes both as PEM into memory
 * and has Qt parse them. generate() does the work and throws when a checked step fails;
 * localhostCertificate() runs it on first use and then hands out the same object.
 */
#include "support/self_signed_certificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace {

// Ties an OpenSSL object to its free function, so a throw halfway through generate() still
// releases it.
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, decltype([](T* p) { Free(p); })>;

QByteArray readBio(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The data pointer leads into the BIO's own buffer; QByteArray copies the bytes, so they
    // outlive the BIO.
    return QByteArray(data, int(size));
}

void addExtension(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is its own issuer, hence passed as both issuer and subject.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION, X509_EXTENSION_free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    // X509_add_ext stores a copy, so ext still frees its own object; -1 appends at the end.
    if (!ext || !X509_add_ext(cert, ext.get(), -1))
        throw std::runtime_error("cannot add certificate extension");
}

SelfSignedCertificate generate()
{
    Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_RSA_gen(2048));
    Owned<X509, X509_free> cert(X509_new());
    if (!key || !cert)
        throw std::runtime_error("cannot create key or certificate");

    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    addExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    // The signature covers the fields set above, so it has to come after all of them.
    if (!X509_sign(cert.get(), key.get(), EVP_sha256()))
        throw std::runtime_error("cannot sign certificate");

    Owned<BIO, BIO_free_all> certBio(BIO_new(BIO_s_mem()));
    Owned<BIO, BIO_free_all> keyBio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(certBio.get(), cert.get());
    PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);

    SelfSignedCertificate result{QSslCertificate(readBio(certBio.get()), QSsl::Pem),
                                 QSslKey(readBio(keyBio.get()), QSsl::Rsa, QSsl::Pem)};
    if (result.certificate.isNull() || result.privateKey.isNull())
        throw std::runtime_error("Qt cannot read the generated certificate");
    return result;
}

}  // namespace

const SelfSignedCertificate& localhostCertificate()
{
    // If generate() throws, the static stays uninitialised and the next call tries again.
    static const SelfSignedCertificate certificate = generate();
    return certificate;
}
