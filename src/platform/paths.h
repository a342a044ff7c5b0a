#pragma once
// The per-user folders that hold every file Orvane writes. A plain value so
// that tests can point all of them into a temporary folder.

#include <QString>

struct Paths {
    QString appSupportDir;  // identities, settings, chat histories
    QString documentsDir;   // "orvane/logs" and "orvane/voice" live below it
    QString downloadsDir;   // the default upload root

    // The platform's standard folders for the current user.
    static Paths standard();
    // All three folders below one root, for tests and tools.
    static Paths under(const QString& root);
};
