// The window's first size and minimum fit the free area of its screen at any
// scale: a 1080-pixel screen at 150 % or 200 % leaves 720 or 540 logical pixels,
// and the chat input and "高级设置" at the bottom must still be on it.
#include "ui/chat/agent_chat_panel.h"
#include "ui/chat/chat_bubble_input.h"
#include "ui/voice/mic_button.h"
#include "window_test_support.h"

#include <QScreen>

using namespace wintest;

namespace {

struct FitCase {
    const char* name;
    QSize available;  // logical pixels
    QSize first;
    QSize minimum;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class WindowSizes : public ::testing::TestWithParam<FitCase> {};

TEST_P(WindowSizes, FitTheAvailableArea)
{
    const FitCase& c = GetParam();
    const MainScreen::Sizes sizes = MainScreen::sizesFor(c.available);
    EXPECT_EQ(sizes.first, c.first);
    EXPECT_EQ(sizes.minimum, c.minimum);
    const QSize room = c.available - MainScreen::kFrameAllowance;
    EXPECT_TRUE(sizes.first.width() <= room.width() && sizes.first.height() <= room.height());
    EXPECT_TRUE(sizes.minimum.width() <= sizes.first.width() && sizes.minimum.height() <= sizes.first.height());
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowSizes,
                         ::testing::Values(
                             // 1920 x 1080 with a 40-pixel task bar, at 100 %, 150 % and 200 %.
                             FitCase{"fullHd", {1920, 1040}, {1200, 760}, {900, 560}},
                             FitCase{"fullHdAt150", {1280, 693}, {1200, 645}, {900, 560}},
                             FitCase{"fullHdAt200", {960, 520}, {944, 472}, {900, 472}},
                             FitCase{"laptopAt125", {1093, 583}, {1077, 535}, {900, 535}},
                             FitCase{"small", {800, 600}, {784, 552}, {784, 552}}),
                         [](const auto& info) { return std::string(info.param.name); });

using WindowOnScreen = WindowTest;

// Whatever scale the tests run at (QT_SCALE_FACTOR), the shown window lies inside
// its screen's free area, frame allowance included.
TEST_F(WindowOnScreen, OpensInsideTheAvailableArea)
{
    const QRect available = window->screen()->availableGeometry();
    EXPECT_LE(window->width() + MainScreen::kFrameAllowance.width(), available.width());
    EXPECT_LE(window->height() + MainScreen::kFrameAllowance.height(), available.height());
    EXPECT_LE(window->minimumWidth(), window->width());
    EXPECT_LE(window->minimumHeight(), window->height());
}

// At the minimum size the controls at the bottom are still inside the window:
// the settings button and the chat input with its buttons.
TEST_F(WindowOnScreen, AtTheMinimumTheBottomControlsAreInside)
{
    window->resize(window->minimumSize());
    clickTab(MainScreenController::AgentChatTab);
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
    const QRect inside = window->rect();
    const std::pair<const char*, QWidget*> controls[] = {
        {"settings button", window->findChild<QWidget*>(QStringLiteral("settingsButton"))},
        {"chat input", window->agentChat()->input()},
        {"push-to-talk", window->agentChat()->micButton()},
        {"send button", window->agentChat()->findChild<QWidget*>(QStringLiteral("sendButton"))},
    };
    for (const auto& [name, control] : controls) {
        ASSERT_NE(control, nullptr) << name;
        const QRect at(control->mapTo(window.get(), QPoint(0, 0)), control->size());
        EXPECT_TRUE(control->isVisible()) << name;
        EXPECT_TRUE(inside.contains(at)) << name << " at " << at.y() << "+" << at.height() << " in " << inside.height();
    }
}

}  // namespace
