#pragma once
// The cryptographically secure random source behind access codes, user UUIDs and
// link keys: the operating system's own (getrandom on Linux, the system's
// preferred generator through BCryptGenRandom on Windows), so that nothing has
// to start a cryptographic library to draw the code the window shows first.
// There is no weaker fallback: if the system cannot supply secure randomness
// the program stops.

#include <QByteArray>

QByteArray secureRandomBytes(int count);
// Uniform in 0..9 (rejection sampling, no modulo bias).
int secureRandomDigit();
