#include "ui/window/main_screen.h"

#include "ui/window/agent_tool_prompt.h"

#include "models/voice.h"
#include "services/audit/audit_logger.h"
#include "services/uploads/inbound_upload_controller.h"
#include "ui/chat/agent_chat_panel.h"
#include "ui/chat/chat_bubble_input.h"
#include "ui/chat/chat_bubble_list.h"
#include "ui/chat/chat_with_markers.h"
#include "ui/chat/human_chat_panel.h"
#include "ui/playback/session_records_window.h"
#include "ui/terminal/terminal_panel.h"
#include "ui/terminal/terminal_panel_view.h"
#include "ui/uploads/upload_tray.h"
#include "ui/voice/mic_button_overlay.h"
#include "ui/voice/voice_mic_input.h"
#include "ui/widgets/enter_presses_buttons.h"
#include "ui/widgets/focus_ring.h"
#include "ui/widgets/theme.h"
#include "ui/window/control_panel.h"
#include "ui/window/desktop_shell.h"
#include "ui/window/focus_guide.h"
#include "ui/window/join_consent_prompt.h"
#include "ui/window/presence_banner.h"
#include "ui/window/tab_strip.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>

namespace {
// How long the note about an unopened folder stays: long enough to read a path.
constexpr int kFolderToastMs = 6000;
}  // namespace

MainScreen::MainScreen(StartupValues values, ControllerEnvironment environment, QWidget* parent)
    : QWidget(parent)
    , m_values(values)
    , m_controller(std::make_unique<MainScreenController>(std::move(values), std::move(environment)))
    , m_micInput(std::make_unique<VoiceMicInput>(m_controller->agent().voiceInput()))
    , m_desktop(createSystemDesktopShell())
{
    Theme::ensureAssets();
    fitToScreen();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_controlPanel = new ControlPanel(*m_controller, this);
    layout->addWidget(m_controlPanel);
    auto* divider = new QWidget(this);
    divider->setFixedWidth(1);
    divider->setAutoFillBackground(true);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::divider.name()));
    layout->addWidget(divider);
    layout->addWidget(buildRightPanel(), 1);
    m_joinPrompt = new JoinConsentPrompt(this);
    new EnterPressesButtons(this);
    new FocusRing(this);
    m_toolPrompt = new AgentToolPrompt(m_views);
    wireViews();
    m_focusGuide = std::make_unique<FocusGuide>(*m_controller,
                                                FocusGuide::Targets{m_humanChat->input(), m_agentChat->input(),
                                                                    [this] { return m_controlPanel->nextControl(); },
                                                                    m_controlPanel});
    connect(m_controlPanel, &ControlPanel::sessionRecordsRequested, this, &MainScreen::showSessionRecords);
    connect(m_controller.get(), &MainScreenController::changed, this, &MainScreen::refresh);
    connect(m_controller.get(), &MainScreenController::unreadChanged, this, &MainScreen::refreshBadges);
    refresh();
}

MainScreen::~MainScreen() { m_controller->dispose(); }

MainScreen::Sizes MainScreen::sizesFor(const QSize& available)
{
    const QSize room = (available - kFrameAllowance).expandedTo(QSize(1, 1));
    const QSize minimum = kPreferredMinimum.boundedTo(room);
    return Sizes{kPreferredSize.boundedTo(room).expandedTo(minimum), minimum};
}

void MainScreen::fitToScreen()
{
    const QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!on) {
        setMinimumSize(kPreferredMinimum);
        resize(kPreferredSize);
        return;
    }
    const Sizes sizes = sizesFor(on->availableGeometry().size());
    setMinimumSize(sizes.minimum);
    resize(sizes.first);
}

QWidget* MainScreen::buildRightPanel()
{
    auto* panel = new QWidget(this);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_presence = new PresenceBanner(panel);
    // The strip keeps its room while nobody is present, so that the tabs below
    // stay where they are when a party arrives or leaves.
    QSizePolicy presencePolicy = m_presence->sizePolicy();
    presencePolicy.setRetainSizeWhenHidden(true);
    m_presence->setSizePolicy(presencePolicy);
    layout->addWidget(m_presence);
    m_tabs = new TabStrip({{QStringLiteral("与高手对话"), Theme::Icon::Chat, true},
                           {QStringLiteral("人工操作监控"), Theme::Icon::Monitor},
                           {QStringLiteral("Pelko操作监控"), Theme::Icon::Robot},
                           {QStringLiteral("与Pelko对话"), Theme::Icon::ChatAlt, true}},
                          panel);
    layout->addWidget(m_tabs);
    m_views = new QStackedWidget(panel);
    m_humanChat = new HumanChatPanel(m_views);
    m_humanTerminal = new TerminalPanel(TerminalPanelView::Kind::PtyMirror, m_views);
    m_uploadTray = new UploadTray;
    m_humanTerminal->setUploadTray(m_uploadTray);
    m_agentTerminal = new TerminalPanel(TerminalPanelView::Kind::LineStream, m_views);
    // Each view is named after its tab: two views called "终端" cannot be told apart.
    m_humanTerminal->view()->setAccessibleName(QStringLiteral("人工操作监控"));
    m_agentTerminal->view()->setAccessibleName(QStringLiteral("Pelko操作监控"));
    m_agentChat = new AgentChatPanel(m_views);
    m_views->addWidget(m_humanChat);
    m_views->addWidget(m_humanTerminal);
    m_views->addWidget(m_agentTerminal);
    m_views->addWidget(m_agentChat);
    layout->addWidget(m_views, 1);
    m_views->installEventFilter(this);
    return panel;
}

void MainScreen::wireViews()
{
    MainScreenController& controller = *m_controller;
    connect(m_tabs, &TabStrip::tabRequested, this, [&controller](int index) { controller.switchTab(index); });
    addTabShortcuts();
    connect(m_humanChat, &HumanChatPanel::sendRequested, this,
            [&controller](const QString& text) { controller.engineer().sendChatMsg(text); });
    connect(m_humanChat, &HumanChatPanel::switchToAgentRequested, this,
            [&controller] { controller.switchToAgentService(); });
    connect(m_humanTerminal, &TerminalPanel::switchToAgentRequested, this,
            [&controller] { controller.switchToAgentService(); });
    connect(m_agentChat, &AgentChatPanel::sendRequested, this,
            [&controller](const QString& text) { controller.agent().sendChatMsg(text); });
    connect(m_agentChat, &AgentChatPanel::voiceToggleRequested, this,
            [&controller](const QString& chatId, const QString& path) {
                (void)controller.agent().togglePlayback(chatId, path);  // a failure leaves the row as it was
            });
    connect(&controller, &MainScreenController::playbackState, this, [this](const VoicePlaybackState& state) {
        m_agentChat->setPlaybackState(state.messageId.value_or(QString()), state.isPlaying);
    });
    m_agentChat->micButton()->setVoice(m_micInput.get());
    m_agentChat->micButton()->setCaptureHandler(
        [&controller](const MicCapture& capture, std::function<void(Status)> done) {
            controller.agent().sendVoiceMsg(capture);
            done(Status::success());
        });
    connect(&controller, &MainScreenController::agentCodeFocusRequested, this, [this] {
        // Someone arrowing along the tab strip stays there: the field would
        // take the focus from under the next arrow.
        if (m_tabs->hasFocus())
            return;
        // After the next frame, when the agent section is shown.
        QTimer::singleShot(0, this, [this] { m_controlPanel->agentCodeEdit()->setFocus(Qt::OtherFocusReason); });
    });
    // Each chat shows what changed, when it changed, not the whole conversation
    // on every update of the window.
    // Each with the window's own lines (who joined, left, paired) between the messages.
    auto* humanShown = new ChatWithMarkers(
        [&controller]() -> const QList<ChatMessage>& { return controller.engineer().messages(); },
        [&controller]() -> const QList<ChatMarker>& { return controller.engineer().markers(); }, this);
    auto* agentShown =
        new ChatWithMarkers([&controller]() -> const QList<ChatMessage>& { return controller.agent().messages(); },
                            [&controller]() -> const QList<ChatMarker>& { return controller.agent().markers(); }, this);
    m_humanChat->messageList()->follow([humanShown]() -> const QList<ChatMessage>& { return humanShown->shown(); });
    m_agentChat->messageList()->follow([agentShown]() -> const QList<ChatMessage>& { return agentShown->shown(); });
    connect(&controller, &MainScreenController::humanMessagesChanged, humanShown, &ChatWithMarkers::messagesChanged);
    connect(&controller, &MainScreenController::agentMessagesChanged, agentShown, &ChatWithMarkers::messagesChanged);
    connect(&controller.engineer(), &EngineerSession::markersChanged, humanShown, &ChatWithMarkers::markersChanged);
    connect(&controller.agent(), &AgentSession::markersChanged, agentShown, &ChatWithMarkers::markersChanged);
    // Only a window of each conversation holds its text; the rest is read back
    // from its history as the list makes rows for it.
    connect(&controller.engineer(), &EngineerSession::messagesDropped, humanShown, &ChatWithMarkers::messagesDropped);
    connect(&controller.agent(), &AgentSession::messagesDropped, agentShown, &ChatWithMarkers::messagesDropped);
    humanShown->setReadBack([&controller](qsizetype index) { return controller.engineer().readMessage(index); });
    agentShown->setReadBack([&controller](qsizetype index) { return controller.agent().readMessage(index); });
    m_humanChat->messageList()->setReadBack([humanShown](int index) { return humanShown->readBack(index); });
    m_agentChat->messageList()->setReadBack([agentShown](int index) { return agentShown->readBack(index); });
    connect(humanShown, &ChatWithMarkers::shownChanged, m_humanChat->messageList(), &ChatBubbleList::messagesChanged);
    connect(agentShown, &ChatWithMarkers::shownChanged, m_agentChat->messageList(), &ChatBubbleList::messagesChanged);
    connect(m_joinPrompt, &JoinConsentPrompt::allowed, this, [&controller] { controller.engineer().acceptJoin(); });
    connect(m_joinPrompt, &JoinConsentPrompt::declined, this, [&controller] { controller.engineer().declineJoin(); });
    AgentToolApproval& approval = controller.agent().toolApproval();
    connect(m_toolPrompt, &AgentToolPrompt::answered, this,
            [&approval](AgentToolApproval::Decision decision) { approval.answer(decision); });
    connect(&approval, &AgentToolApproval::questionsChanged, this, [this, &approval] {
        refreshToolPrompt();
        if (approval.current() && !isActiveWindow())
            m_desktop->alert(this);
    });
    connect(&approval, &AgentToolApproval::secondsLeftChanged, this, &MainScreen::refreshToolPrompt);
    connect(m_uploadTray, &UploadTray::dismissRequested, this,
            [&controller](int index) { controller.engineer().dismissUploadResult(index); });
    connect(m_uploadTray, &UploadTray::dismissAllRequested, this, [&controller] {
        for (auto count = controller.engineer().uploadResults().size(); count > 0; --count)
            controller.engineer().dismissUploadResult(0);
    });
    connect(m_uploadTray, &UploadTray::openFolderRequested, this, [this](const QString& folder) {
        if (m_desktop->openFolder(folder))
            return;
        // Without a file manager the user is still told where the file is,
        // and can paste the path.
        QGuiApplication::clipboard()->setText(QDir::toNativeSeparators(folder));
        new MicToast(QStringLiteral("无法打开文件夹，文件在 ") + QDir::toNativeSeparators(folder)
                         + QStringLiteral("（路径已复制）"),
                     this, kFolderToastMs);
    });
    // In the foreground the message itself is notice enough.
    connect(&controller, &MainScreenController::attentionWanted, this, [this] {
        if (!isActiveWindow())
            m_desktop->alert(this);
    });
    controller.engineer().setTerminal([this](const QString& text) { m_humanTerminal->write(text); });
    controller.agent().setTerminal([this](const QString& text) { m_agentTerminal->write(text); });
    controller.engineer().setTerminalGrid([this](const TerminalGrid& grid) {
        if (grid.sessionStarts)
            m_humanTerminal->startSession(grid.columns, grid.rows);
        else
            m_humanTerminal->setGrid(grid.columns, grid.rows);
    });
}

// Ctrl+Tab and Ctrl+Shift+Tab go round the tabs from wherever the focus is.
// Qt matches the Ctrl+Shift+Backtab that X11 sends to Ctrl+Shift+Tab.
void MainScreen::addTabShortcuts()
{
    const auto addCycle = [this](const QKeySequence& keys, int step) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this, step] {
            const int count = m_tabs->count();
            m_controller->switchTab((m_controller->selectedTab() + step + count) % count);
        });
    };
    addCycle(QKeySequence(Qt::CTRL | Qt::Key_Tab), 1);
    addCycle(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1);
}

bool MainScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_views && event->type() == QEvent::Resize)
        sizeHiddenTerminals();
    return QWidget::eventFilter(watched, event);
}

// The stack sizes only the page it shows. A terminal view lays out what it is
// written in its own grid and never reflows it, so output that reaches a hidden
// terminal (the usual case: a session switches to a chat tab) would keep the
// width the page had when last shown, or the default one. Each hidden terminal
// therefore takes the stack's size, and is shown and hidden again at once so
// that the size reaches the terminal view inside it; no frame is drawn between.
void MainScreen::sizeHiddenTerminals()
{
    if (!m_views->isVisible())
        return;  // again from showEvent, once the sizes can reach the views
    const QRect area = m_views->contentsRect();
    for (TerminalPanel* terminal : {m_humanTerminal, m_agentTerminal}) {
        if (terminal == m_views->currentWidget() || terminal->geometry() == area)
            continue;
        terminal->setGeometry(area);
        terminal->show();
        terminal->hide();
    }
}

QWidget* MainScreen::currentView() const { return m_views->currentWidget(); }

void MainScreen::setDesktopShell(std::unique_ptr<DesktopShell> desktop) { m_desktop = std::move(desktop); }

void MainScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    sizeHiddenTerminals();
    if (!m_controller->isOpen())
        m_controller->start();
}

void MainScreen::showSessionRecords()
{
    if (!m_sessionRecords)
        m_sessionRecords = new SessionRecordsWindow(m_controller->auditLog().logRoot(), this);
    m_sessionRecords->refresh();
    m_sessionRecords->show();
    m_sessionRecords->raise();
    m_sessionRecords->activateWindow();
}

void MainScreen::closeEvent(QCloseEvent* event)
{
    if (m_sessionRecords)
        m_sessionRecords->close();
    m_controller->dispose();
    QWidget::closeEvent(event);
}

void MainScreen::refresh()
{
    MainScreenController& c = *m_controller;
    if (m_focusGuide)
        m_focusGuide->beforeRefresh();
    m_controlPanel->refresh();
    const int tab = c.selectedTab();
    if (m_tabs->currentIndex() != tab)
        m_tabs->setCurrentIndex(tab);
    if (m_views->currentIndex() != tab)
        m_views->setCurrentIndex(tab);
    refreshBadges();

    const SessionState state = c.engineer().state();
    const bool humanEnabled = state == SessionState::registered || state == SessionState::active;
    m_humanChat->setEnabledState(humanEnabled);
    m_humanTerminal->setShowAgentPrompt(state == SessionState::idle || state == SessionState::disconnected);
    const bool paired = c.agent().tunnelState() == TunnelState::paired;
    m_agentChat->setEnabledState(paired);
    m_agentChat->micButton()->setEnabledState(paired);
    refreshUploads();
    refreshPresence();
    refreshToolPrompt();
    if (m_focusGuide)
        m_focusGuide->afterRefresh();
}

// The question about Pelko's next action shows in the agent's two tabs.
void MainScreen::refreshToolPrompt()
{
    const AgentToolApproval& approval = m_controller->agent().toolApproval();
    const int tab = m_controller->selectedTab();
    const bool agentTab = tab == MainScreenController::AgentChatTab || tab == MainScreenController::AgentTerminalTab;
    m_toolPrompt->setQuestion(agentTab ? approval.current() : nullptr, approval.waitingCount(), approval.secondsLeft());
}

void MainScreen::refreshBadges()
{
    m_tabs->setBadge(MainScreenController::HumanChatTab, m_controller->humanUnread());
    m_tabs->setBadge(MainScreenController::AgentChatTab, m_controller->agentUnread());
}

void MainScreen::refreshPresence()
{
    const MainScreenController& c = *m_controller;
    const Presence presence = Presence::of(c);
    setWindowTitle(presence.windowTitle());
    m_presence->setPresence(presence);
    if (c.engineer().joinPending())
        m_joinPrompt->setRequest(c.engineer().allowUpload(), c.engineer().joinSecondsLeft());
    m_joinPrompt->setVisible(c.engineer().joinPending());
}

void MainScreen::refreshUploads()
{
    QList<UploadTrayRow> rows;
    for (const UploadJobSnapshot& job : m_controller->engineer().activeUploads())
        rows.append(UploadTrayRow{job.relativePath, job.bytesReceived, job.bytesExpected, QString()});
    m_uploadTray->setRows(rows);
    m_uploadTray->setResults(m_controller->engineer().uploadResults());
}
