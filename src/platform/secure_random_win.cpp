#include "platform/secure_random.h"

#include <QtGlobal>
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

QByteArray secureRandomBytes(int count)
{
    QByteArray bytes(qMax(count, 0), Qt::Uninitialized);
    if (!bytes.isEmpty()
        && !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), ULONG(bytes.size()),
                                           BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        qFatal("The secure random source failed");
    return bytes;
}
