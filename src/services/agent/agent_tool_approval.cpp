#include "services/agent/agent_tool_approval.h"

#include "base/control_characters.h"
#include "models/json_reader.h"
#include "services/audit/audit_logger.h"

namespace {

bool isCommandTool(const QString& tool)
{
    return tool == QLatin1String("run_windows_command") || tool == QLatin1String("run_shell_command");
}

}  // namespace

bool AgentToolApproval::asksAbout(const QString& tool)
{
    return isCommandTool(tool) || tool == QLatin1String("write_file") || tool == QLatin1String("prepare_file_upload");
}

QString AgentToolApproval::describe(const McpToolCall& call)
{
    JsonReader read(call.arguments);
    if (isCommandTool(call.tool))
        return QStringLiteral("运行命令: ") + visibleControlCharacters(read.text("command").trimmed());
    const QString path = visibleControlCharacters(read.text("path").trimmed());
    if (call.tool == QLatin1String("write_file")) {
        const qsizetype bytes = read.text("content").toUtf8().size();
        return QStringLiteral("写入文件: %1（%2 字节）").arg(path).arg(bytes);
    }
    return QStringLiteral("准备上传文件: ") + path;
}

QString AgentToolApproval::decisionName(Decision decision)
{
    switch (decision) {
    case Decision::allowed: return QStringLiteral("allowed");
    case Decision::allowedForPairing: return QStringLiteral("allowed_for_pairing");
    case Decision::denied: return QStringLiteral("denied");
    case Decision::timeout: return QStringLiteral("timeout");
    }
    return QString();
}

AgentToolApproval::AgentToolApproval(AuditLogger& audit, Clock clock, std::chrono::milliseconds tick, QObject* parent)
    : QObject(parent), m_audit(audit), m_clock(std::move(clock))
{
    m_ticker.setInterval(tick);
    connect(&m_ticker, &QTimer::timeout, this, &AgentToolApproval::onTick);
}

void AgentToolApproval::submit(const McpToolCall& call, std::function<void()> run,
                               std::function<void(QString message)> refuse)
{
    if (!m_asking || !asksAbout(call.tool) || m_allowedForPairing.contains(call.tool)) {
        run();
        return;
    }
    const qint64 deadline = m_clock.msecsSinceEpoch() + std::chrono::milliseconds(kAnswerWindow).count();
    m_waiting.push_back(
        {Question{call.callId, call.tool, describe(call), deadline}, std::move(run), std::move(refuse)});
    if (m_waiting.size() == 1) {
        m_shownSeconds = secondsLeft();
        m_ticker.start();
    }
    Q_EMIT questionsChanged();
}

int AgentToolApproval::secondsLeft() const
{
    if (m_waiting.empty())
        return 0;
    const qint64 left = m_waiting.front().question.deadlineMs - m_clock.msecsSinceEpoch();
    return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

void AgentToolApproval::answer(Decision decision)
{
    if (m_waiting.empty() || decision == Decision::timeout)
        return;
    decide(decision);
}

void AgentToolApproval::endPairing()
{
    m_allowedForPairing.clear();
    m_ticker.stop();
    if (m_waiting.empty())
        return;
    m_waiting.clear();
    Q_EMIT questionsChanged();
}

// The oldest question is settled; the calls of a tool the user has just allowed
// for the pairing stop waiting too, in their order.
void AgentToolApproval::decide(Decision decision)
{
    Waiting decided = std::move(m_waiting.front());
    m_waiting.pop_front();
    const Question& question = decided.question;
    m_audit.logAgentToolDecision(question.callId, question.tool, question.asked, decisionName(decision));
    std::vector<std::function<void()>> runs;
    if (decision == Decision::allowedForPairing) {
        m_allowedForPairing.insert(question.tool);
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            if (it->question.tool != question.tool) {
                ++it;
                continue;
            }
            m_audit.logAgentToolDecision(it->question.callId, it->question.tool, it->question.asked,
                                         decisionName(decision));
            runs.push_back(std::move(it->run));
            it = m_waiting.erase(it);
        }
    }
    if (m_waiting.empty())
        m_ticker.stop();
    m_shownSeconds = secondsLeft();
    Q_EMIT questionsChanged();
    if (decision == Decision::allowed || decision == Decision::allowedForPairing)
        decided.run();
    else
        decided.refuse(decision == Decision::timeout ? kTimeoutMessage : kDeniedMessage);
    for (const auto& run : runs)
        run();
}

void AgentToolApproval::onTick()
{
    if (!m_waiting.empty() && m_waiting.front().question.deadlineMs <= m_clock.msecsSinceEpoch())
        return decide(Decision::timeout);  // the next tick looks at the next question
    const int seconds = secondsLeft();
    if (seconds == m_shownSeconds)
        return;
    m_shownSeconds = seconds;
    Q_EMIT secondsLeftChanged();
}
