#pragma once
// The cryptographically secure random source (OpenSSL's RAND_bytes) behind access
// codes and user UUIDs. There is no weaker fallback: if the system cannot supply
// secure randomness the program stops.

#include <QByteArray>

QByteArray secureRandomBytes(int count);
// Uniform in 0..9 (rejection sampling, no modulo bias).
int secureRandomDigit();
