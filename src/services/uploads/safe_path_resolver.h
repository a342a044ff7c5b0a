#pragma once
// Maps the relative path a remote engineer names in an upload request to a path
// inside the upload root, or refuses it. Pure text work: nothing touches the disk.
// The upload controller also uses the component test for the upload identifier.
// Thread: any (no state of its own).
// Callbacks: none.

#include <QChar>
#include <QDir>
#include <QString>
#include <optional>

struct PathResolveResult {
    std::optional<QString> fullPath;   // set when the path is accepted
    std::optional<QString> errorCode;  // "INVALID_FILENAME" when refused

    bool ok() const { return fullPath.has_value(); }
};

class SafePathResolver {
public:
    static inline const QString kInvalidFilename = QStringLiteral("INVALID_FILENAME");
    static constexpr qsizetype kMaxComponentLength = 255;

    // Joins with `separator`: a backslash for Windows roots, "/" for POSIX roots.
    // Backslashes and slashes in relativePath are both taken as separators,
    // since the remote side cannot know which system it writes to.
    static PathResolveResult resolve(const QString& root, const QString& relativePath,
                                     QChar separator = QDir::separator());

    // One path component: non-empty, not "." or "..", no reserved device name,
    // not ending in a dot or a space, plain ASCII letters, digits and ._() - and
    // space, at most 255 characters.
    static bool isSafeComponent(const QString& component);
};
