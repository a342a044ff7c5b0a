#pragma once
// The user's settings for remote sessions, kept in "session_settings.json" in
// the application support folder beside the upload settings: whether an
// engineer's joining waits for the user's consent, and whether the agent's
// commands and file changes do. Owned by MainScreenController and shared by both
// sessions, so that a save by one keeps the other's field; callers set the
// fields and then call save().
// Thread: the one event loop (the file is tiny).
// Callbacks: none; save() returns its Status.

#include "base/result.h"
#include "platform/paths.h"

#include <QString>

class SessionSettingsStore {
public:
    static inline const QString kFileName = QStringLiteral("session_settings.json");

    explicit SessionSettingsStore(const Paths& paths);

    // Reads the file leniently: a missing file, bad JSON or a value of the wrong
    // type keeps the defaults.
    void load();
    // Rewrites the whole file from the fields.
    Status save() const;

    // "加入前询问我": an engineer's INIT waits until the user allows it. Off by default.
    bool askBeforeJoin() const { return m_askBeforeJoin; }
    void setAskBeforeJoin(bool ask) { m_askBeforeJoin = ask; }

    // "Pelko操作前询问我": the agent's commands and file changes wait until the
    // user allows them. Off by default.
    bool askBeforeAgentActs() const { return m_askBeforeAgentActs; }
    void setAskBeforeAgentActs(bool ask) { m_askBeforeAgentActs = ask; }

    QString settingsFilePath() const { return m_filePath; }

private:
    QString m_appSupportDir;
    QString m_filePath;
    bool m_askBeforeJoin = false;
    bool m_askBeforeAgentActs = false;
};
