#include "platform/secure_random.h"

int secureRandomDigit()
{
    for (;;) {
        const auto byte = static_cast<unsigned char>(secureRandomBytes(1).at(0));
        if (byte < 250)  // 250 = 25 * 10: every digit equally likely
            return byte % 10;
    }
}
