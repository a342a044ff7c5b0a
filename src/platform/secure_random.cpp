#include "platform/secure_random.h"

#include <QtGlobal>
#include <openssl/rand.h>

QByteArray secureRandomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        qFatal("The secure random source failed");
    return bytes;
}

int secureRandomDigit()
{
    for (;;) {
        const auto byte = static_cast<unsigned char>(secureRandomBytes(1).at(0));
        if (byte < 250)  // 250 = 25 * 10: every digit equally likely
            return byte % 10;
    }
}
