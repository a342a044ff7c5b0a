#pragma once
// The window's one state object: owns the two sessions (with the identities and
// audit log they share) and the window's own tab, unread and settings-panel
// state. Headless: the panels read the sessions and this object,
// call their operations and redraw on changed(). Lives on the window's thread;
// nothing changes after dispose().

#include "base/result.h"
#include "models/agent_models.h"
#include "models/chat_message.h"
#include "models/session.h"
#include "models/startup_values.h"
#include "models/system_info.h"
#include "services/agent/agent_session.h"
#include "services/controller_environment.h"
#include "services/engineer/engineer_session.h"
#include "services/sessions.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

struct VoicePlaybackState;

class MainScreenController : public QObject {
    Q_OBJECT
public:
    enum Tab { HumanChatTab = 0, HumanTerminalTab = 1, AgentTerminalTab = 2, AgentChatTab = 3 };

    MainScreenController(StartupValues startup, ControllerEnvironment environment = {}, QObject* parent = nullptr);
    ~MainScreenController() override;

    // The window has been shown: prune old logs, bring the sessions up, run init.
    void start();
    // The window closes: both sessions and the audit log end, in order.
    void dispose();
    bool isOpen() const { return m_sessions->isOpen(); }
    // True once init has published the identities and subscribed.
    bool isReady() const { return m_sessions->isReady(); }
    // Init could not load the identities: neither side can connect.
    bool startupFailed() const { return m_sessions->startupFailed(); }

    // --- The sessions --------------------------------------------------
    // The panels read the sessions and call their operations directly.
    EngineerSession& engineer() { return *m_engineer; }
    const EngineerSession& engineer() const { return *m_engineer; }
    AgentSession& agent() { return *m_agent; }
    const AgentSession& agent() const { return *m_agent; }
    const AuditLogger& auditLog() const { return m_sessions->auditLog(); }

    // The links take the backend from the backend URL field, which both share;
    // the engineer link takes the default backend when the field is empty, or
    // `url` when given.
    void connectHuman(std::optional<QString> url = std::nullopt, bool resetBackoff = true);
    void connectAgent() { m_sessions->connectAgent(m_backendUrlField); }

    // --- The window's own state -------------------------------------------
    void switchTab(int index);
    void switchToAgentService() { switchTab(AgentChatTab); }
    void setSettingsOpen(bool open);
    void setTrzszEnabled(bool on);
    void setBackendUrlField(const QString& text) { m_backendUrlField = text; }

    const QString& deviceId() const { return m_sessions->deviceId(); }
    const QString& userUuid() const { return m_sessions->userUuid(); }
    const std::optional<SystemInfo>& systemInfo() const { return m_sessions->systemInfo(); }
    int selectedTab() const { return m_selectedTab; }
    bool settingsOpen() const { return m_settingsOpen; }
    bool trzszEnabled() const { return m_trzszEnabled; }
    const QString& backendUrlField() const { return m_backendUrlField; }
    const QString& defaultBackendUrl() const { return m_sessions->defaultBackendUrl(); }
    int humanUnread() const { return m_humanUnread; }
    int agentUnread() const { return m_agentUnread; }

Q_SIGNALS:
    // One per state update; the window redraws.
    void changed();
    // A chat tab's unread count grew: a message came while another tab was
    // shown. Not a whole state update, so that a burst of messages only
    // touches the tab badges.
    void unreadChanged();
    // The conversation with the engineer (or the agent) changed from message
    // `from` on: new messages, or a message that grew or was completed.
    void humanMessagesChanged(int from);
    void agentMessagesChanged(int from);
    // Asks the window to focus the agent code field after the next frame.
    void agentCodeFocusRequested();
    // Which voice message plays, for the agent chat's rows.
    void playbackState(const VoicePlaybackState& state);
    // Something arrived that the user should notice even with the window in the
    // background: an engineer's chat message, a reply from Pelko, a join request.
    void attentionWanted();

private:
    void stateUpdate(const std::function<void()>& apply);

    std::unique_ptr<Sessions> m_sessions;
    EngineerSession* m_engineer;  // the sessions', for the window's own state below
    AgentSession* m_agent;
    // The backend in use: the --connect URL when one was given, so that the
    // agent link pairs through the same backend as the engineer link.
    QString m_backendUrlField;
    int m_selectedTab = HumanTerminalTab;
    bool m_settingsOpen = false;
    bool m_trzszEnabled = true;
    int m_humanUnread = 0;
    int m_agentUnread = 0;
};
