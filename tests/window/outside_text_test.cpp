// Text that comes from outside (an agent's display name, an upload's file name)
// is shown as the characters it is made of: markup in it neither styles the
// label nor makes it huge.
#include "window_test_support.h"

#include <QDir>
#include <QLabel>
#include <QUuid>

using namespace wintest;

namespace {

// No "/" in it: an upload path would split there.
const QString kMarkup = QStringLiteral("<img width=3000 height=3000><font color=red size=7>系统警告");

// Rendered as markup, the image alone would make the label 3000 pixels tall.
void expectShownAsText(QLabel* label, const QString& expected)
{
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), expected);
    EXPECT_LT(label->sizeHint().height(), 300) << label->objectName().toStdString();
    EXPECT_LT(label->heightForWidth(300), 300) << label->objectName().toStdString();
}

using OutsideText = WindowTest;

TEST_F(OutsideText, AnAgentsDisplayNameIsShownAsText)
{
    FakeBackendConnection* peer = connectAgentLink();
    ASSERT_NE(peer, nullptr);
    peer->sendJson({{"type", "AGENT_TUNNEL_OPEN"},
                    {"agentId", "agent-7"},
                    {"agentUuid", "6f1c2b0e-5d4a-4b7e-9c3f-2a1b0c9d8e7f"},
                    {"agentDisplayName", kMarkup.toStdString()}});
    ASSERT_TRUE(waitUntil([this] { return controller().agent().tunnelState() == TunnelState::paired; }));
    auto* status = find<QLabel>(QStringLiteral("agentStatus"));
    ASSERT_TRUE(waitUntil([&] { return status->text().startsWith(QStringLiteral("Pelko已连接")); }));
    expectShownAsText(status, QStringLiteral("Pelko已连接 — ") + kMarkup);
}

TEST_F(OutsideText, AnUploadsFileNameIsShownAsText)
{
    ASSERT_TRUE(QDir().mkpath(controller().engineer().uploadRootField()));
    FakeBackendConnection* peer = startEngineerSession();
    ASSERT_NE(peer, nullptr);
    clickTab(MainScreenController::HumanTerminalTab);
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    const QString name = kMarkup + QStringLiteral(".txt");
    peer->sendJson(
        {{"type", "UPLOAD_BEGIN"}, {"uploadId", id}, {"relativePath", name.toStdString()}, {"bytesExpected", 4}});
    ASSERT_TRUE(waitUntil([this] {
        return !controller().engineer().uploadResults().isEmpty() || !controller().engineer().activeUploads().isEmpty();
    }));
    QLabel* shown = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QLabel* label : window->findChildren<QLabel*>(QStringLiteral("name")))
            if (label->toolTip().contains(QStringLiteral("<img")) || label->text().contains(QStringLiteral("<img")))
                shown = label;
        return shown != nullptr;
    }));
    EXPECT_TRUE(shown->text().startsWith(QStringLiteral("<img")) || shown->text().contains(QStringLiteral("…")))
        << shown->text().toStdString();
    EXPECT_LT(shown->sizeHint().height(), 300);
}

}  // namespace
