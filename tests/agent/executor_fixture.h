#pragma once
// A real tool executor for the agent tests: it audits into a temporary folder and
// its monitor transcript is collected. Calls run to their end on the test's loop.

#include "agent_test_util.h"
#include "platform/paths.h"
#include "services/agent/mcp_tool_executor.h"
#include "services/audit/audit_logger.h"

#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>

namespace agenttest {

class ExecutorFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(audit.startSession(QStringLiteral("agent_1700000000000"), QStringLiteral("dev")).ok());
        auditPath = audit.logFilePath().value_or(QString());
        QObject::connect(&executor, &McpToolExecutor::onTerminalOutput,
                         [this](const QString& text) { transcript << text; });
    }

    // Runs one call to its end and returns the outcome.
    McpToolResult call(const QString& tool, const nlohmann::json& arguments, int waitMs = kWaitMs)
    {
        std::optional<McpToolResult> outcome;
        const bool accepted = executor.execute(tool, arguments, [&](McpToolResult r) { outcome = std::move(r); });
        EXPECT_TRUE(accepted);
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }, waitMs));
        return outcome.value_or(McpToolResult{});
    }

    QTemporaryDir tmp;
    AuditLogger audit{Paths::under(tmp.path()).documentsDir};
    QString auditPath;
    McpToolExecutor executor{audit};
    QStringList transcript;
};

}  // namespace agenttest
