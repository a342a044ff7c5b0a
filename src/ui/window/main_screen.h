#pragma once
// The main window: the control panel on the left (320 px), a 1-px divider, and
// the right panel with its tab strip over the four views, all kept alive. It
// owns the session controller, starts it when first shown, disposes of it when
// closed and redraws from its fields on every changed().

#include "models/startup_values.h"
#include "ui/window/main_screen_controller.h"

#include <QWidget>
#include <memory>

class AgentChatPanel;
class AgentToolPrompt;
class ControlPanel;
class SessionRecordsWindow;
class FocusGuide;
class DesktopShell;
class HumanChatPanel;
class JoinConsentPrompt;
class PresenceBanner;
class QStackedWidget;
class TabStrip;
class TerminalPanel;
class UploadTray;
class VoiceMicInput;

class MainScreen : public QWidget {
    Q_OBJECT
public:
    explicit MainScreen(StartupValues values, ControllerEnvironment environment = {}, QWidget* parent = nullptr);
    ~MainScreen() override;

    // The size the window opens with and its minimum, in logical pixels, for a
    // screen whose free area (without task bars) is `available`: the preferred
    // sizes where they fit, else what is left once the window's frame is drawn,
    // so that nothing needed is ever off-screen at any scale.
    struct Sizes {
        QSize first;
        QSize minimum;
    };
    static constexpr QSize kPreferredSize{1200, 760};
    static constexpr QSize kPreferredMinimum{900, 560};
    // Room the window manager's frame takes around the window: the title bar and borders.
    static constexpr QSize kFrameAllowance{16, 48};
    static Sizes sizesFor(const QSize& available);

    const std::optional<QString>& accessCode() const { return m_values.accessCode; }
    const std::optional<QString>& connectUrl() const { return m_values.connectUrl; }
    bool autoReconnect() const { return m_values.autoReconnect; }

    MainScreenController& controller() { return *m_controller; }
    ControlPanel* controlPanel() const { return m_controlPanel; }
    TabStrip* tabStrip() const { return m_tabs; }
    QWidget* currentView() const;
    HumanChatPanel* humanChat() const { return m_humanChat; }
    TerminalPanel* humanTerminal() const { return m_humanTerminal; }
    TerminalPanel* agentTerminal() const { return m_agentTerminal; }
    AgentChatPanel* agentChat() const { return m_agentChat; }
    UploadTray* uploadTray() const { return m_uploadTray; }
    PresenceBanner* presenceBanner() const { return m_presence; }
    JoinConsentPrompt* joinPrompt() const { return m_joinPrompt; }
    AgentToolPrompt* toolPrompt() const { return m_toolPrompt; }
    // "会话记录", made when first asked for; nullptr until then.
    SessionRecordsWindow* sessionRecords() const { return m_sessionRecords; }
    void showSessionRecords();
    // The desktop's side of alerts and folders; tests put a recorder here.
    void setDesktopShell(std::unique_ptr<DesktopShell> desktop);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void fitToScreen();
    QWidget* buildRightPanel();
    void wireViews();
    void addTabShortcuts();
    void refresh();
    void refreshBadges();
    void refreshUploads();
    void refreshPresence();
    void refreshToolPrompt();
    void sizeHiddenTerminals();

    StartupValues m_values;
    std::unique_ptr<MainScreenController> m_controller;
    std::unique_ptr<VoiceMicInput> m_micInput;
    std::unique_ptr<FocusGuide> m_focusGuide;
    std::unique_ptr<DesktopShell> m_desktop;
    ControlPanel* m_controlPanel = nullptr;
    TabStrip* m_tabs = nullptr;
    QStackedWidget* m_views = nullptr;
    HumanChatPanel* m_humanChat = nullptr;
    TerminalPanel* m_humanTerminal = nullptr;
    TerminalPanel* m_agentTerminal = nullptr;
    AgentChatPanel* m_agentChat = nullptr;
    UploadTray* m_uploadTray = nullptr;
    PresenceBanner* m_presence = nullptr;
    JoinConsentPrompt* m_joinPrompt = nullptr;
    AgentToolPrompt* m_toolPrompt = nullptr;
    SessionRecordsWindow* m_sessionRecords = nullptr;
};
