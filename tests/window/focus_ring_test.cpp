// Every focusable control shows the keyboard focus clearly, in the accent
// colour: also the ones that paint themselves, which showed no change at all.
#include "ui/chat/agent_chat_panel.h"
#include "ui/terminal/agent_prompt_overlay.h"
#include "ui/terminal/terminal_panel.h"
#include "ui/terminal/terminal_panel_view.h"
#include "ui/widgets/theme.h"
#include "ui/window/tab_strip.h"
#include "window_test_support.h"

#include <QImage>

using namespace wintest;

namespace {

struct RingCase {
    const char* name;
    int tab;
    std::function<QWidget*(MainScreen&)> control;
};

void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }

int accentPixels(QWidget* widget)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            if (std::abs(c.red() - Theme::accent.red()) + std::abs(c.green() - Theme::accent.green())
                    + std::abs(c.blue() - Theme::accent.blue())
                < 60)
                ++count;
        }
    return count;
}

class FocusRingShown : public WindowTest, public ::testing::WithParamInterface<RingCase> {};

TEST_P(FocusRingShown, OnTheFocusedControlInTheAccent)
{
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    clickTab(GetParam().tab);
    QWidget* control = GetParam().control(*window);
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(waitUntil([&] { return control->isVisible(); }, 5000));
    window->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    const int unfocused = accentPixels(control);
    control->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(control->hasFocus());
    QApplication::processEvents();
    const int focused = accentPixels(control);
    // A ring all round: at least the control's perimeter's worth of accent pixels more.
    EXPECT_GE(focused - unfocused, control->width() + control->height())
        << "unfocused " << unfocused << ", focused " << focused;
}

INSTANTIATE_TEST_SUITE_P(
    Controls, FocusRingShown,
    ::testing::Values(RingCase{"copyButton", MainScreenController::HumanTerminalTab,
                               [](MainScreen& w) {
                                   return w.findChild<QWidget*>(QStringLiteral("copyAccessCodeButton"));
                               }},
                      RingCase{"agentPromptCard", MainScreenController::HumanTerminalTab,
                               [](MainScreen& w) -> QWidget* { return w.humanTerminal()->agentPrompt(); }},
                      RingCase{"tabStrip", MainScreenController::HumanTerminalTab,
                               [](MainScreen& w) -> QWidget* { return w.tabStrip(); }},
                      RingCase{"settingsButton", MainScreenController::HumanTerminalTab,
                               [](MainScreen& w) { return w.findChild<QWidget*>(QStringLiteral("settingsButton")); }},
                      RingCase{"agentTerminalView", MainScreenController::AgentTerminalTab,
                               [](MainScreen& w) -> QWidget* { return w.agentTerminal()->view(); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
