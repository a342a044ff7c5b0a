// A window whose start-up failed: the failure stays in both status lines and
// every control that could only fail is disabled.
#include "window_test_support.h"

#include <QLabel>

using namespace wintest;

namespace {

class StartedWithARejectedCode : public WindowTest {
protected:
    QStringList commandLine() const override
    {
        return {QStringLiteral("orvane"), QStringLiteral("--access-code"), QStringLiteral("1234")};
    }
};

TEST_F(StartedWithARejectedCode, ShowsTheFailureAndDisablesWhatCannotWork)
{
    const QString failure = QStringLiteral("启动失败: 无效的访问码: 1234");
    ASSERT_TRUE(controller().startupFailed());
    EXPECT_EQ(find<QLabel>(QStringLiteral("humanStatus"))->text(), failure);
    EXPECT_FALSE(button(QStringLiteral("humanPrimaryButton"))->isEnabled());
    EXPECT_FALSE(button(QStringLiteral("regenerateButton"))->isEnabled());

    clickTab(MainScreenController::AgentChatTab);
    EXPECT_EQ(find<QLabel>(QStringLiteral("agentStatus"))->text(), failure);
    QLineEdit* code = field(QStringLiteral("agentCodeField"));
    EXPECT_FALSE(code->isEnabled());
    // Even a code that reaches the field programmatically cannot be sent.
    controller().agent().setCodeField(QStringLiteral("12345678"));
    EXPECT_FALSE(button(QStringLiteral("agentButton"))->isEnabled());
    EXPECT_TRUE(backend.requests().isEmpty());
}

}  // namespace
