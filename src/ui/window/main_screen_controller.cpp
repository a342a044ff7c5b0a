#include "ui/window/main_screen_controller.h"

MainScreenController::MainScreenController(StartupValues startup, ControllerEnvironment environment, QObject* parent)
    : QObject(parent)
{
    const bool urlGiven = startup.connectUrl && !startup.connectUrl->trimmed().isEmpty();
    m_backendUrlField = urlGiven ? *startup.connectUrl : environment.defaultBackendUrl;
    m_sessions = std::make_unique<Sessions>(std::move(startup), std::move(environment));
    m_engineer = &m_sessions->engineer();
    m_agent = &m_sessions->agent();

    // The window draws its first state once the identities are loaded.
    connect(m_sessions.get(), &Sessions::identitiesLoaded, this, [this] { stateUpdate([] {}); });
    // The sessions report their own updates; the tabs and unread counts they
    // move are set just before, so that the window sees both in one redraw.
    connect(m_engineer, &EngineerSession::changed, this, &MainScreenController::changed);
    connect(m_agent, &AgentSession::changed, this, &MainScreenController::changed);
    connect(m_engineer, &EngineerSession::messagesChanged, this, &MainScreenController::humanMessagesChanged);
    connect(m_agent, &AgentSession::messagesChanged, this, &MainScreenController::agentMessagesChanged);
    connect(m_engineer, &EngineerSession::engineerJoined, this, [this] {
        m_selectedTab = HumanChatTab;
        m_humanUnread = 0;
    });
    connect(m_engineer, &EngineerSession::chatReceived, this, [this] {
        if (m_selectedTab != HumanChatTab) {
            ++m_humanUnread;
            Q_EMIT unreadChanged();
        }
    });
    connect(m_agent, &AgentSession::paired, this, [this] {
        m_selectedTab = AgentChatTab;
        m_agentUnread = 0;
    });
    connect(m_agent, &AgentSession::messageReceived, this, [this] {
        if (m_selectedTab != AgentChatTab) {
            ++m_agentUnread;
            Q_EMIT unreadChanged();
        }
    });
    connect(m_agent, &AgentSession::playbackState, this, &MainScreenController::playbackState);
    for (auto signal : {&EngineerSession::chatReceived, &EngineerSession::joinRequested})
        connect(m_engineer, signal, this, &MainScreenController::attentionWanted);
    connect(m_agent, &AgentSession::messageReceived, this, &MainScreenController::attentionWanted);
}

MainScreenController::~MainScreenController() { dispose(); }

void MainScreenController::start() { m_sessions->start(); }

void MainScreenController::stateUpdate(const std::function<void()>& apply)
{
    if (!m_sessions->isOpen())
        return;
    apply();
    Q_EMIT changed();
}

void MainScreenController::dispose() { m_sessions->dispose(); }

void MainScreenController::connectHuman(std::optional<QString> url, bool resetBackoff)
{
    m_sessions->connectHuman(url ? *url : m_backendUrlField.trimmed(), resetBackoff);
}

void MainScreenController::switchTab(int index)
{
    if (index < HumanChatTab || index > AgentChatTab)
        return;
    stateUpdate([&] {
        m_selectedTab = index;
        if (index == HumanChatTab)
            m_humanUnread = 0;
        if (index == AgentChatTab)
            m_agentUnread = 0;
    });
    if ((index == AgentTerminalTab || index == AgentChatTab) && m_agent->codeField().isEmpty() && m_sessions->isOpen())
        Q_EMIT agentCodeFocusRequested();
}

void MainScreenController::setSettingsOpen(bool open)
{
    stateUpdate([&] { m_settingsOpen = open; });
}

void MainScreenController::setTrzszEnabled(bool on)
{
    stateUpdate([&] { m_trzszEnabled = on; });
}
