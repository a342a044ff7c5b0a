#include "ui/window/presence.h"

#include "ui/window/main_screen_controller.h"

#include <QStringList>

Presence Presence::of(const MainScreenController& c)
{
    return Presence{c.engineer().state(), c.engineer().reconnectPending(), c.engineer().joinPending(),
                    c.agent().tunnelState() == TunnelState::paired};
}

QString Presence::engineerText() const
{
    switch (engineer) {
    case SessionState::connecting: return QStringLiteral("正在连接");
    case SessionState::registered:
        return joinPending ? QStringLiteral("IT工程师请求加入") : QStringLiteral("已连接，等待IT工程师加入");
    case SessionState::active: return QStringLiteral("IT工程师已连接");
    case SessionState::disconnected: return reconnectPending ? QStringLiteral("连接断开，正在重连") : QString();
    case SessionState::idle: break;
    }
    return QString();
}

QString Presence::windowTitle() const
{
    QStringList parts;
    if (const QString engineerPart = engineerText(); !engineerPart.isEmpty())
        parts << engineerPart;
    if (agentPaired)
        parts << QStringLiteral("Pelko已配对");
    if (parts.isEmpty())
        return kAppName;
    return parts.join(QStringLiteral(" · ")) + QStringLiteral(" — ") + kAppName;
}
