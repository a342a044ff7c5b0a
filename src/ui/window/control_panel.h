#pragma once
// The left column of the main window: brand header, the engineer or agent
// section (following the selected tab, cross-faded), and the advanced settings.
// It keeps no state of its own: refresh() reads the two sessions and the
// window's controller, and every control calls one of their operations.

#include <QWidget>

class AccessCodeCopyButton;
class AgentSession;
class EngineerSession;
class MainScreenController;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class StatusDot;

class ControlPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr int kFadeMs = 180;

    explicit ControlPanel(MainScreenController& controller, QWidget* parent = nullptr);

    // Re-reads every field of the sessions and the controller.
    void refresh();
    QLineEdit* agentCodeEdit() const { return m_agentCode; }
    // The control of the shown section that the user most likely uses next: "连接",
    // or the agent code field until eight digits are typed. nullptr while the
    // section offers only "断开连接" or waits for a connect. Never a setting.
    QWidget* nextControl() const;

Q_SIGNALS:
    // "会话记录" was pressed: the window shows the recorded sessions.
    void sessionRecordsRequested();

private:
    QWidget* buildHeader();
    QWidget* buildEngineerSection();
    QWidget* buildAgentSection();
    QWidget* buildSettings();
    void refreshEngineer();
    void refreshAgent();
    void refreshSettings();
    void showSection(int index);
    void keepSectionWhole();

    MainScreenController& m_controller;
    EngineerSession& m_engineer;
    AgentSession& m_agent;
    QStackedWidget* m_sections = nullptr;
    QScrollArea* m_sectionScroll = nullptr;

    QLabel* m_accessCode = nullptr;
    AccessCodeCopyButton* m_copyCode = nullptr;
    QPushButton* m_humanPrimary = nullptr;
    QPushButton* m_regenerate = nullptr;
    StatusDot* m_humanDot = nullptr;
    QLabel* m_humanStatus = nullptr;
    QLabel* m_humanLog = nullptr;

    QLineEdit* m_agentCode = nullptr;
    QPushButton* m_agentButton = nullptr;
    StatusDot* m_agentDot = nullptr;
    QLabel* m_agentStatus = nullptr;
    QLabel* m_agentLog = nullptr;

    QWidget* m_settings = nullptr;
    QScrollArea* m_settingsScroll = nullptr;
    QCheckBox* m_adminMode = nullptr;
    QCheckBox* m_trzsz = nullptr;
    QCheckBox* m_allowUpload = nullptr;
    QLabel* m_uploadRootLabel = nullptr;
    QLineEdit* m_uploadRoot = nullptr;
    QCheckBox* m_askBeforeJoin = nullptr;
    QCheckBox* m_askBeforeAgentActs = nullptr;
    QLineEdit* m_backendUrl = nullptr;
    QPushButton* m_settingsButton = nullptr;
};
