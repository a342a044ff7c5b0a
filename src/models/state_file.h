#pragma once
// Small state files (identities, settings): read whole, written whole after the
// missing parent folders are created. Writes go through a temporary file and a
// rename, so a crash never leaves a half-written file behind.

#include "base/result.h"

#include <QByteArray>
#include <QString>
#include <optional>

// The file's text with surrounding white space removed; none when it does not exist.
Result<std::optional<QString>> readTrimmedStateFile(const QString& path);
Status writeStateFile(const QString& path, const QByteArray& contents);
