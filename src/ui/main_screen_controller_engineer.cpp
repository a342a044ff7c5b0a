// The engineer session: connect, shell relay, end, automatic reconnect with a
// growing wait, a new access code, and the engineer chat.

#include "ui/main_screen_controller.h"

#include "models/access_code.h"
#include "services/audit_logger.h"
#include "services/backend_connection.h"
#include "services/human_chat_store.h"
#include "services/pty_bridge_service.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHostInfo>

namespace {

QString nowMillisText()
{
    return QString::number(QDateTime::currentMSecsSinceEpoch());
}

}  // namespace

void MainScreenController::connectHuman(std::optional<QString> url, bool resetBackoff)
{
    if (!m_open || !m_systemInfo)
        return;
    cancelReconnect();
    m_suppressReconnect = false;
    if (resetBackoff)
        m_reconnectDelaySec = kMinReconnectDelaySec;

    QString target = url ? *url : m_backendUrlField.trimmed();
    if (target.isEmpty())
        target = m_env.defaultBackendUrl;
    m_lastUrl = target;
    stateUpdate([&] {
        m_sessionState = SessionState::connecting;
        m_humanStatus = QStringLiteral("正在连接到 ") + target + QStringLiteral(" ...");
    });
    m_link->connect(target, m_accessCodeText, m_deviceId, *m_systemInfo, m_userUuid, [this](const Status& status) {
        if (status.ok()) {
            stateUpdate([&] {
                m_sessionState = SessionState::registered;
                m_humanStatus = QStringLiteral("已连接，等待IT工程师加入...");
            });
        } else {
            stateUpdate([&] {
                m_sessionState = SessionState::idle;
                m_humanStatus = QStringLiteral("连接失败: ") + status.error();
            });
        }
    });
}

QString MainScreenController::shellTitle() const
{
    const QString host = m_systemInfo ? m_systemInfo->hostname : QHostInfo::localHostName();
    return QFileInfo(PtyBridgeService::shellProgram()).fileName() + QStringLiteral(" (") + host + QLatin1Char(')');
}

void MainScreenController::onInit(const InitMessage& init)
{
    // Events already queued when the window closed are still delivered.
    if (!m_open)
        return;
    m_shell->start(m_adminMode, init.columns, init.rows);
    m_link->sendInitAck(shellTitle());
    startEngineerAuditSession();
    stateUpdate([&] {
        m_sessionState = SessionState::active;
        m_humanStatus = QStringLiteral("IT工程师已加入 — 远程会话进行中");
        m_selectedTab = HumanChatTab;
        m_humanUnread = 0;
    });
}

void MainScreenController::startEngineerAuditSession()
{
    const Status started = m_auditLogger->startSession(nowMillisText(), m_deviceId);
    Q_UNUSED(started);  // without a log file the session goes on; the log line stays empty
    stateUpdate([&] { m_humanLogPath = m_auditLogger->logFilePath().value_or(QString()); });
}

void MainScreenController::onShellExit(int exitCode)
{
    if (!m_open)
        return;
    if (std::exchange(m_shellKilledByDrop, false)) {
        // We killed this shell because the network dropped: the reconnect that
        // the drop scheduled stands, and its status stays on screen.
        return;
    }
    m_suppressReconnect = true;
    cancelReconnect();
    m_link->sendSessionEnd(exitCode);
    endAuditSession();
    // After "断开连接" has finished, the exit of the shell it killed is no news:
    // the window keeps showing that the user disconnected.
    if (m_sessionState == SessionState::idle)
        return;
    stateUpdate([&] {
        m_sessionState = SessionState::disconnected;
        m_humanStatus = QStringLiteral("会话已结束（退出码: ") + QString::number(exitCode) + QStringLiteral("）");
    });
}

void MainScreenController::onLinkDisconnected(const LinkEnd& end)
{
    if (!m_open)
        return;
    endAuditSession();
    // A drop of the network is not the end of the session the engineer asked
    // for: the shell has to go, but the link comes back on its own.
    if (m_shell->isRunning() && end.cause != LinkEnd::Cause::SessionEnded && !m_suppressReconnect)
        m_shellKilledByDrop = true;
    m_shell->kill();
    const bool suppressed = std::exchange(m_suppressReconnect, false);
    if (suppressed || !m_lastUrl)
        return;
    const int delay = m_reconnectDelaySec;
    m_reconnectDelaySec = std::clamp(delay * 2, kMinReconnectDelaySec, kMaxReconnectDelaySec);
    stateUpdate([&] {
        m_sessionState = SessionState::disconnected;
        m_humanStatus = QStringLiteral("连接断开，") + QString::number(delay) + QStringLiteral("s 后自动重连... (")
            + end.reasonText() + QLatin1Char(')');
    });
    scheduleReconnect(delay);
}

void MainScreenController::scheduleReconnect(int delaySec)
{
    cancelReconnect();
    m_reconnectTimer = std::make_unique<QTimer>();
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer.get(), &QTimer::timeout, this, [this] {
        // Deleting the timer inside its own signal is not safe; let it go later.
        m_reconnectTimer.release()->deleteLater();
        if (m_open && m_sessionState == SessionState::disconnected)
            connectHuman(m_lastUrl, false);
    });
    m_reconnectTimer->start(delaySec * m_env.reconnectSecondMs);
}

void MainScreenController::cancelReconnect()
{
    m_reconnectTimer.reset();
}

void MainScreenController::disconnectHuman()
{
    if (!m_open)
        return;
    m_suppressReconnect = true;
    cancelReconnect();
    m_shell->kill();
    m_link->disconnect([this] {
        stateUpdate([&] {
            m_sessionState = SessionState::idle;
            m_humanStatus = QStringLiteral("已断开连接");
            m_humanLogPath.clear();
        });
    });
}

void MainScreenController::regenerateCode()
{
    if (!m_open)
        return;
    m_suppressReconnect = true;
    cancelReconnect();
    m_link->disconnect([this] {
        Result<QString> code = m_accessCodes->regenerate();
        stateUpdate([&] {
            if (code.ok())
                m_accessCodeText = code.value();
            m_sessionState = SessionState::idle;
            m_humanStatus = code.ok() ? QStringLiteral("访问码已更新") : QStringLiteral("访问码生成失败: ") + code.error();
        });
    });
}

void MainScreenController::endAuditSession()
{
    m_auditLogger->endSession();
    stateUpdate([&] { m_humanLogPath.clear(); });
}

// --- Engineer chat ---------------------------------------------------------

void MainScreenController::onHumanChatMsg(const HumanChatMessage& message)
{
    if (!m_open)
        return;
    const ChatMessage chat{message.chatId, message.role, message.content};
    stateUpdate([&] {
        m_humanMessages.append(chat);
        if (m_selectedTab != HumanChatTab)
            ++m_humanUnread;
    });
    m_auditLogger->logChatMessage(QStringLiteral("human"), chat.role, chat.chatId, chat.content);
    (void)m_humanChats->append(m_deviceId, chat);
}

void MainScreenController::sendHumanChatMsg(const QString& text)
{
    if (!m_open || text.isEmpty()
        || (m_sessionState != SessionState::registered && m_sessionState != SessionState::active))
        return;
    const ChatMessage chat{QStringLiteral("hc_") + nowMillisText(), QStringLiteral("user"), text};
    stateUpdate([&] { m_humanMessages.append(chat); });
    m_auditLogger->logChatMessage(QStringLiteral("human"), chat.role, chat.chatId, chat.content);
    (void)m_humanChats->append(m_deviceId, chat);
    m_link->sendHumanChatMsg(chat.chatId, chat.content);
}
