#pragma once
// A throw-away TLS identity for "localhost" / 127.0.0.1, made with OpenSSL when a
// test first asks for it, so no key material ever lives in the repository.

#include <QSslCertificate>
#include <QSslKey>

struct SelfSignedCertificate {
    QSslCertificate certificate;
    QSslKey privateKey;
};

// Generated once per process (RSA 2048, SHA-256, valid from yesterday for a year).
const SelfSignedCertificate& localhostCertificate();
