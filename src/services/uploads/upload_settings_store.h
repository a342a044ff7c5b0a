#pragma once
// The two user settings for engineer uploads: whether they are allowed and the
// folder they land in, kept in "upload_settings.json" in the application support
// folder. Owned by the engineer session and read by its upload controller;
// callers set the fields and then call save().
// Thread: the one event loop (the file is tiny).
// Callbacks: none; save() returns its Status.

#include "base/result.h"
#include "platform/paths.h"

#include <QString>
#include <optional>

class UploadSettingsStore {
public:
    static inline const QString kFileName = QStringLiteral("upload_settings.json");

    // Reads and writes the file in paths.appSupportDir; the default upload root
    // is paths.downloadsDir.
    explicit UploadSettingsStore(const Paths& paths);

    // Reads the file leniently: a missing file, bad JSON or a value of the wrong
    // type ends the load silently, keeping whatever was read before it.
    void load();
    // Rewrites the whole file from the fields.
    Status save() const;

    bool allowUpload() const { return m_allowUpload; }
    void setAllowUpload(bool allow) { m_allowUpload = allow; }
    // The folder the user chose; none (or empty) means the default folder.
    const std::optional<QString>& uploadRoot() const { return m_uploadRoot; }
    void setUploadRoot(std::optional<QString> root) { m_uploadRoot = std::move(root); }

    // The chosen folder unchanged when one is set, else the Downloads folder.
    QString resolvedUploadRoot() const;
    QString settingsFilePath() const { return m_filePath; }

private:
    QString m_appSupportDir;
    QString m_filePath;
    QString m_defaultRoot;
    bool m_allowUpload = true;
    std::optional<QString> m_uploadRoot;
};
