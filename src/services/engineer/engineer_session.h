#pragma once
// The session with a human engineer: the engineer link, the local shell it drives,
// reconnects with a growing wait, the access code, the engineer chat, incoming
// uploads and the settings they follow. Owned by MainScreenController and headless.
// Thread: the window's event loop.
// Callbacks: service events arrive queued, so no handler runs inside the call that caused it, and none after dispose().

#include "base/deadline_wait.h"
#include "base/result.h"
#include "models/chat_message.h"
#include "models/engineer_messages.h"
#include "models/session.h"
#include "services/controller_environment.h"
#include "services/engineer/engineer_phase.h"
#include "services/held_conversation.h"
#include "services/uploads/inbound_upload_controller.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class AccessCodeService;
class AuditLogger;
class BackendConnectionService;
class HumanChatStore;
class JoinConsent;
struct LinkEnd;
class PtyBridgeService;
class SessionSettingsStore;
class UploadSettingsStore;
class ZmodemMonitor;

// The size of the pseudo-terminal that the engineer's programs draw for.
struct TerminalGrid {
    int columns = 80;
    int rows = 24;
    bool sessionStarts = false;  // the first size of a new shell session
};
struct UploadJobSnapshot;

class EngineerSession : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinReconnectDelaySec = 3;
    static constexpr int kMaxReconnectDelaySec = 60;
    using TerminalSink = std::function<void(const QString&)>;
    using TerminalGridSink = std::function<void(const TerminalGrid&)>;

    // `audit` and `sessionSettings` belong to the owner, outlive the session and
    // are shared with the agent session.
    EngineerSession(const ControllerEnvironment& env, AuditLogger& audit, SessionSettingsStore& sessionSettings,
                    QObject* parent = nullptr);
    ~EngineerSession() override;

    // The window is shown: uploads and the shell's monitors come up.
    void start();
    // Reads the upload settings (the owner loads the session settings): the
    // upload folder field shows the stored folder, else the one uploads go to.
    void loadSettings();
    // The stored access code, or `forced` stored in its place.
    Result<QString> loadAccessCode(const std::optional<QString>& forced);
    // Identities are loaded: take them and listen to the services.
    void begin(const QString& accessCode, const SessionIdentity& identity);
    // Nothing changes, and nothing is sent, afterwards.
    void dispose();

    // Connects to `target`; a reconnect keeps the grown wait (`resetBackoff` false).
    void connect(const QString& target, bool resetBackoff = true);
    void disconnect();
    void regenerateCode();
    void sendChatMsg(const QString& text);
    // The window could not load its identities: nothing can connect, and the
    // status line keeps saying why.
    void reportStartupFailure(const QString& reason);
    bool startupFailed() const { return m_startupFailed; }
    // Whether the next shell runs in administrator mode.
    bool adminMode() const { return m_adminMode; }
    void setAdminMode(bool on);
    void setTerminal(TerminalSink sink) { m_terminal = std::move(sink); }
    // Told the shell's size before the output drawn for it, in turn with that output.
    void setTerminalGrid(TerminalGridSink sink) { m_terminalGrid = std::move(sink); }
    // "加入前询问我": an engineer's INIT then waits for acceptJoin() or
    // declineJoin() before any shell starts or INIT_ACK goes out. Each setting is
    // saved at once; a failed save keeps the choice for this run.
    bool askBeforeJoin() const;
    void setAskBeforeJoin(bool ask);
    bool allowUpload() const;
    void setAllowUpload(bool allow);
    // The upload folder field as typed, and the folder it stores when submitted
    // (an empty field stores none).
    const QString& uploadRootField() const { return m_uploadRootField; }
    void setUploadRootField(const QString& text) { m_uploadRootField = text; }
    void submitUploadRoot(const QString& text);
    // The user's answer to a waiting join; nothing happens when none waits.
    void acceptJoin();
    void declineJoin();
    bool joinPending() const;
    // Whole seconds until a waiting join is declined on its own.
    int joinSecondsLeft() const;

    const QString& accessCodeText() const { return m_accessCodeText; }
    SessionState state() const { return visibleSessionState(m_phase); }
    EngineerPhase phase() const { return m_phase; }
    const QString& status() const { return m_status; }
    const QString& logPath() const { return m_logPath; }
    const std::optional<QString>& lastUrl() const { return m_lastUrl; }
    int reconnectDelaySec() const { return m_reconnectDelaySec; }
    bool reconnectPending() const { return m_reconnectWait.isActive(); }
    // Every message of the conversation; only a window of them holds its text
    // (see HeldConversation), the others are stubs that readMessage() reads back.
    const QList<ChatMessage>& messages() const { return m_chat.messages(); }
    Result<ChatMessage> readMessage(qsizetype index) const { return m_chat.readBack(index); }
    const HeldConversation& conversation() const { return m_chat; }
    // The lines of the window's own between them, in the order of `before`.
    const QList<ChatMarker>& markers() const { return m_markers; }
    bool shellRunning() const;
    // The uploads under way, for the upload tray.
    QList<UploadJobSnapshot> activeUploads() const;
    // Uploads that ended since the engineer joined, oldest first, until the
    // user dismisses them or the next engineer joins.
    // How uploads ended, oldest first: the newest kMostUploadResults, each name cut
    // to kMostShownNameChars with "…", so that an engineer who is refused without
    // end (or with names of megabytes) cannot fill memory with notices. The link's
    // answers and the audit log keep every one whole.
    static constexpr int kMostUploadResults = 100;
    static constexpr qsizetype kMostShownNameChars = 1024;
    const QList<UploadOutcome>& uploadResults() const { return m_uploadResults; }
    void dismissUploadResult(int index);

Q_SIGNALS:
    // One per state update.
    void changed();
    // The engineer has joined; emitted before the update that shows it.
    void engineerJoined();
    // An engineer chat message arrived; emitted before messagesChanged shows it.
    void chatReceived();
    // The messages from index `from` on are new. The conversation is no state
    // update (no changed()): its views follow it through this signal alone, so
    // that a burst of lines does not redraw the whole window once per line.
    void messagesChanged(int from);
    // The messages from `from` up to `to` gave up their text: their lines hold
    // it. Nothing a view shows changes; a view drops what it kept of them.
    void messagesDropped(int from, int to);
    // A marker was added at the conversation's end, or the markers moved.
    void markersChanged();
    // An engineer asks to join and waits for the user's answer; emitted before
    // the update that shows the question.
    void joinRequested();

private:
    void keepUploadResult(UploadOutcome outcome);
    bool isOpen() const { return isLive(m_phase); }
    void moveTo(EngineerPhase next) { moveEngineerPhase(m_phase, next); }
    void subscribe();
    void stateUpdate(const std::function<void()>& apply);
    void onInit(const InitMessage& init);
    void onResize(const ResizeMessage& size);
    void startShellSession(const InitMessage& init);
    void refuseJoin(const QString& reason);
    void closeJoinRequest();
    void onShellExit(int exitCode, quint64 shell);
    void open(const QString& target, bool resetBackoff, bool automatic);
    void onConnectFailed(const QString& error, bool automatic);
    int growReconnectDelay();
    void onLinkDisconnected(const LinkEnd& end);
    void onChatMsg(const HumanChatMessage& message);
    std::optional<qsizetype> appendMessage(const ChatMessage& chat);
    void recordChat(const ChatMessage& chat, std::optional<qsizetype> index);
    void noteDropped(std::pair<qsizetype, qsizetype> range);
    // The line in the conversation that says an engineer's session began or ended.
    void markChat(const QString& text);
    void markEngineerGone(const QString& text);
    void startAuditSession();
    void endAuditSession();
    void scheduleReconnect(int delaySec);
    void cancelReconnect();
    QString shellTitle() const;

    const ControllerEnvironment& m_env;
    AuditLogger& m_audit;
    std::unique_ptr<UploadSettingsStore> m_uploadSettings;
    SessionSettingsStore& m_sessionSettings;
    std::unique_ptr<AccessCodeService> m_accessCodes;
    std::unique_ptr<BackendConnectionService> m_link;
    std::unique_ptr<PtyBridgeService> m_shell;
    std::unique_ptr<ZmodemMonitor> m_transferMonitor;
    std::unique_ptr<HumanChatStore> m_chats;
    std::unique_ptr<InboundUploadController> m_uploads;
    std::unique_ptr<JoinConsent> m_joinConsent;
    QList<QMetaObject::Connection> m_subs;
    TerminalSink m_terminal;
    TerminalGridSink m_terminalGrid;

    // Every change goes through moveTo(), which checks it against the table.
    EngineerPhase m_phase = EngineerPhase::Unstarted;
    bool m_begun = false;
    bool m_startupFailed = false;
    bool m_adminMode = true;
    QString m_uploadRootField;
    QString m_accessCodeText = QStringLiteral("--------");
    SessionIdentity m_identity;
    QString m_status = QStringLiteral("未连接");
    QString m_logPath;
    // The audit session this side began; it ends only that one.
    std::optional<QString> m_auditSessionId;
    std::optional<QString> m_lastUrl;
    int m_reconnectDelaySec = kMinReconnectDelaySec;
    // The next exit of the shell is the kill that a drop of the link caused: no
    // news. Not a phase: the reconnect may be under way before the shell reports.
    bool m_shellKilledByDrop = false;
    // The conversation says an engineer joined and not yet that they left.
    bool m_engineerInChat = false;
    // Shells up to this serial ran for an earlier registration.
    quint64 m_staleShells = 0;
    quint64 m_connectAttempt = 0;
    DeadlineWait m_reconnectWait;
    HeldConversation m_chat;
    QList<ChatMarker> m_markers;
    QList<UploadOutcome> m_uploadResults;
};
