#include "platform/secure_random.h"

#include <QtGlobal>
#include <cerrno>
#include <sys/random.h>

QByteArray secureRandomBytes(int count)
{
    QByteArray bytes(qMax(count, 0), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        // Blocks only until the kernel's pool has been seeded once after boot.
        const ssize_t got = getrandom(bytes.data() + filled, size_t(bytes.size() - filled), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            qFatal("The secure random source failed");
        filled += got;
    }
    return bytes;
}
