// Stands in for the header Qt's module build generates: the module is built
// here as a static library, so nothing is exported or imported.
#pragma once
#include <QtCore/qglobal.h>

#define Q_WEBSOCKETS_EXPORT

#ifndef Q_UNREACHABLE_RETURN
#define Q_UNREACHABLE_RETURN(...) \
    do { \
        Q_UNREACHABLE(); \
        return __VA_ARGS__; \
    } while (false)
#endif
