#pragma once
// Shared by the shell-output benchmarks: the large base64 file that `cat` prints,
// and the floor every relay is measured against, the same file through a bare
// pseudo-terminal (`script -qfc "cat FILE" /dev/null`), with nothing reading it
// but /dev/null.

#include <QString>

// Writes `mebibytes` MiB of base64 text (76-character lines) to `path`.
bool makeBase64File(const QString& path, qint64 mebibytes);

// Seconds that `script` takes to push the file through a bare pseudo-terminal.
double barePtySeconds(const QString& file);
