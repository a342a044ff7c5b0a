// Nothing moves under the pointer: the check box just clicked and its
// neighbours stay where they were when the upload folder row goes or comes, and
// the tab strip stays put when a remote party arrives or leaves.
#include "ui/window/tab_strip.h"
#include "window_test_support.h"

#include <QCheckBox>

using namespace wintest;

namespace {

using LayoutStability = WindowTest;

QPoint placeOf(QWidget* widget, QWidget* window) { return widget->mapTo(window, QPoint(0, 0)); }

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

TEST_F(LayoutStability, TogglingUploadsMovesNoCheckBox)
{
    click(button(QStringLiteral("settingsButton")));
    settle();
    auto* uploads = find<QCheckBox>(QStringLiteral("allowUploadCheck"));
    const QStringList names = {QStringLiteral("adminModeCheck"), QStringLiteral("trzszCheck"),
                               QStringLiteral("allowUploadCheck"), QStringLiteral("askBeforeJoinCheck")};
    std::map<QString, QPoint> before;
    for (const QString& name : names)
        before[name] = placeOf(find<QCheckBox>(name), window.get());
    ASSERT_TRUE(uploads->isChecked());
    for (int round = 0; round < 2; ++round) {
        click(uploads);
        settle();
        EXPECT_EQ(field(QStringLiteral("uploadRootField"))->isVisible(), uploads->isChecked());
        for (const QString& name : names)
            EXPECT_EQ(placeOf(find<QCheckBox>(name), window.get()), before[name])
                << name.toStdString() << " after round " << round;
    }
}

TEST_F(LayoutStability, TheTabStripStaysWhenTheEngineerComesAndGoes)
{
    settle();
    TabStrip* tabs = window->tabStrip();
    const QPoint idle = placeOf(tabs, window.get());
    FakeBackendConnection* peer = startEngineerSession();
    ASSERT_NE(peer, nullptr);
    settle();
    EXPECT_EQ(placeOf(tabs, window.get()), idle) << "with the engineer on";
    peer->sendJson({{"type", "SESSION_END"}});
    ASSERT_TRUE(waitUntil([this] { return controller().engineer().state() != SessionState::active; }));
    settle();
    EXPECT_EQ(placeOf(tabs, window.get()), idle) << "after the engineer left";
}

}  // namespace
