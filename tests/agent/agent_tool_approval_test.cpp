#include "services/agent/agent_tool_approval.h"
#include "services/audit/audit_logger.h"
#include "support/stepped_clock.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ostream>

namespace {

using Decision = AgentToolApproval::Decision;

McpToolCall call(const QString& callId, const QString& tool, nlohmann::json arguments)
{
    return McpToolCall{callId, tool, std::move(arguments)};
}

McpToolCall command(const QString& callId, const QString& line = QStringLiteral("touch x"))
{
    return call(callId, QStringLiteral("run_shell_command"), {{"command", line.toStdString()}});
}

// What happened to each call: "run" or the refusal's message.
class ApprovalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_audit.startSession(QStringLiteral("s1"), QStringLiteral("d1")).ok());
        m_approval.setAsking(true);
    }

    void submit(const McpToolCall& c)
    {
        m_approval.submit(
            c, [this, id = c.callId] { m_outcomes.push_back(id + QStringLiteral(":run")); },
            [this, id = c.callId](const QString& message) {
                m_outcomes.push_back(id + QStringLiteral(":") + message);
            });
    }

    // The AGENT_TOOL_DECISION entries of the audit file, as "callId decision".
    QStringList decisions()
    {
        const QString path = m_audit.logFilePath().value_or(QString());
        m_audit.endSession();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QStringList found;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const auto entry = nlohmann::ordered_json::parse(line.toStdString(), nullptr, false);
            if (entry.is_discarded() || entry.value("type", "") != "AGENT_TOOL_DECISION")
                continue;
            std::string keys;
            for (const auto& [key, value] : entry.items())
                keys += key + ",";
            EXPECT_EQ(keys, "timestamp,sessionId,deviceId,type,callId,tool,asked,decision,");
            found.append(QString::fromStdString(entry["callId"].get<std::string>() + " "
                                                + entry["decision"].get<std::string>()));
        }
        return found;
    }

    QTemporaryDir m_dir;
    AuditLogger m_audit{m_dir.path()};
    SteppedClock m_clock;
    AgentToolApproval m_approval{m_audit, m_clock.clock(), std::chrono::milliseconds(2)};
    QStringList m_outcomes;
};

TEST_F(ApprovalTest, NothingRunsBeforeTheUserAllows)
{
    submit(command(QStringLiteral("c1")));
    EXPECT_TRUE(m_outcomes.isEmpty());
    ASSERT_NE(m_approval.current(), nullptr);
    EXPECT_EQ(m_approval.current()->asked, QStringLiteral("运行命令: touch x"));
    m_approval.answer(Decision::allowed);
    EXPECT_EQ(m_outcomes, QStringList{QStringLiteral("c1:run")});
    EXPECT_EQ(m_approval.current(), nullptr);
    EXPECT_EQ(decisions(), QStringList{QStringLiteral("c1 allowed")});
}

TEST_F(ApprovalTest, ARefusalRunsNothingAndSaysSo)
{
    submit(command(QStringLiteral("c1")));
    m_approval.answer(Decision::denied);
    EXPECT_EQ(m_outcomes, QStringList{QStringLiteral("c1:") + AgentToolApproval::kDeniedMessage});
    EXPECT_EQ(decisions(), QStringList{QStringLiteral("c1 denied")});
}

TEST_F(ApprovalTest, NoAnswerWithinAMinuteIsARefusal)
{
    submit(command(QStringLiteral("c1")));
    QSignalSpy seconds(&m_approval, &AgentToolApproval::secondsLeftChanged);
    m_clock.advance(std::chrono::seconds(59));
    ASSERT_TRUE(seconds.wait(2000)) << "the countdown never looked at the clock";
    EXPECT_EQ(m_approval.secondsLeft(), 1);
    EXPECT_TRUE(m_outcomes.isEmpty()) << "refused before its minute was up";
    QSignalSpy changed(&m_approval, &AgentToolApproval::questionsChanged);
    m_clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(changed.wait(2000));
    EXPECT_EQ(m_outcomes, QStringList{QStringLiteral("c1:") + AgentToolApproval::kTimeoutMessage});
    EXPECT_EQ(decisions(), QStringList{QStringLiteral("c1 timeout")});
}

TEST_F(ApprovalTest, AllowingForThePairingLetsTheToolRunUnaskedUntilThePairingEnds)
{
    submit(command(QStringLiteral("c1")));
    submit(call(QStringLiteral("w1"), QStringLiteral("write_file"), {{"path", "/tmp/a"}, {"content", "中文"}}));
    submit(command(QStringLiteral("c2")));
    EXPECT_EQ(m_approval.waitingCount(), 3);
    m_approval.answer(Decision::allowedForPairing);
    // The waiting command of the same tool goes too; the file write still waits.
    EXPECT_EQ(m_outcomes, (QStringList{QStringLiteral("c1:run"), QStringLiteral("c2:run")}));
    ASSERT_NE(m_approval.current(), nullptr);
    EXPECT_EQ(m_approval.current()->asked, QStringLiteral("写入文件: /tmp/a（6 字节）"));
    submit(command(QStringLiteral("c3")));
    EXPECT_EQ(m_outcomes.last(), QStringLiteral("c3:run"));

    m_approval.endPairing();
    EXPECT_EQ(m_approval.current(), nullptr) << "a new pairing starts with no question left over";
    submit(command(QStringLiteral("c4")));
    EXPECT_EQ(m_outcomes.last(), QStringLiteral("c3:run")) << "a new pairing asks again";
    EXPECT_EQ(decisions(),
              (QStringList{QStringLiteral("c1 allowed_for_pairing"), QStringLiteral("c2 allowed_for_pairing")}));
}

TEST_F(ApprovalTest, QuestionsAreAnsweredInTheOrderTheCallsCame)
{
    for (int i = 0; i < 100; ++i)
        submit(command(QStringLiteral("c%1").arg(i)));
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(m_approval.current()->callId, QStringLiteral("c%1").arg(i));
        m_approval.answer(i % 2 ? Decision::denied : Decision::allowed);
    }
    ASSERT_EQ(m_outcomes.size(), 100);
    EXPECT_EQ(m_outcomes[0], QStringLiteral("c0:run"));
    EXPECT_EQ(m_outcomes[99], QStringLiteral("c99:") + AgentToolApproval::kDeniedMessage);
}

struct ToolCase {
    const char* tool;
    nlohmann::json arguments;
    const char* asked;  // empty: runs without a question
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.tool; }

class ApprovalTools : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ApprovalTools, AsksOnlyAboutWhatChangesThePcAndShowsWhatWillHappen)
{
    QTemporaryDir dir;
    AuditLogger audit(dir.path());
    AgentToolApproval approval(audit, Clock(), std::chrono::milliseconds(2));
    approval.setAsking(true);
    bool ran = false;
    approval.submit(
        call(QStringLiteral("x"), QString::fromUtf8(GetParam().tool), GetParam().arguments), [&ran] { ran = true; },
        [](const QString&) {});
    const QString asked = QString::fromUtf8(GetParam().asked);
    EXPECT_EQ(ran, asked.isEmpty());
    if (!asked.isEmpty()) {
        ASSERT_NE(approval.current(), nullptr);
        EXPECT_EQ(approval.current()->asked, asked);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ApprovalTools,
    ::testing::Values(
        ToolCase{"run_windows_command", {{"command", "  dir /w  "}}, "运行命令: dir /w"},
        ToolCase{"run_shell_command", {{"command", "printf '\x1b[A\rok'"}}, "运行命令: printf '␛[A⏎ok'"},
        ToolCase{"write_file", {{"path", "C:\\a.txt"}, {"content", "abc"}}, "写入文件: C:\\a.txt（3 字节）"},
        ToolCase{"prepare_file_upload", {{"path", " /home/u/report.pdf "}}, "准备上传文件: /home/u/report.pdf"},
        ToolCase{"read_file", {{"path", "/etc/hostname"}}, ""}, ToolCase{"list_directory", {{"path", "/"}}, ""},
        ToolCase{"get_system_info", nlohmann::json::object(), ""}),
    [](const auto& info) { return std::string(info.param.tool); });

TEST(AgentToolApproval, AskingOffRunsEverythingAtOnce)
{
    QTemporaryDir dir;
    AuditLogger audit(dir.path());
    AgentToolApproval approval(audit, Clock(), std::chrono::milliseconds(2));
    bool ran = false;
    approval.submit(
        command(QStringLiteral("c1")), [&ran] { ran = true; }, [](const QString&) {});
    EXPECT_TRUE(ran);
}

}  // namespace
