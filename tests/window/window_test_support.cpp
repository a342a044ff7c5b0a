#include "window_test_support.h"

#include "app/command_line.h"
#include "services/agent/agent_backend_connection_service.h"
#include "services/engineer/backend_connection.h"
#include "services/engineer/pty_bridge_service.h"
#include "support/window_fakes.h"
#include "ui/terminal/terminal_panel.h"
#include "ui/terminal/terminal_panel_view.h"
#include "ui/widgets/theme.h"
#include "ui/window/tab_strip.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>

namespace wintest {

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

QColor pixelAt(QWidget* widget, QPoint point)
{
    const QImage image = widget->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(QPoint(qRound(point.x() * ratio), qRound(point.y() * ratio)));
}

Hue hueOf(const QColor& color)
{
    const QColor hsv = color.toHsv();
    if (hsv.hsvSaturation() < 60)
        return Hue::grey;
    const int h = hsv.hsvHue();
    if (h < 15 || h >= 345)
        return Hue::red;
    if (h < 50)
        return Hue::orange;
    if (h >= 80 && h < 150)
        return Hue::green;
    if (h >= 150 && h < 190)
        return Hue::teal;
    if (h >= 190 && h < 250)
        return Hue::blue;
    return Hue::other;
}

const char* hueName(Hue hue)
{
    switch (hue) {
    case Hue::grey: return "grey";
    case Hue::orange: return "orange";
    case Hue::blue: return "blue";
    case Hue::green: return "green";
    case Hue::teal: return "teal";
    case Hue::red: return "red";
    case Hue::other: return "other";
    }
    return "?";
}

QString terminalText(TerminalPanel* panel)
{
    const TerminalPanelState& state = panel->view()->state();
    return state.text(0, state.lineCount() - 1);
}

QString screenshotDir()
{
    QString dir = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
    QDir().mkpath(dir);
    return dir;
}

// Pictures taken at another scale (QT_SCALE_FACTOR) carry it in their names.
QString screenshotName(const QString& name)
{
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR");
    if (scale.isEmpty() || scale == QLatin1String("1"))
        return name;
    return name + QStringLiteral("_x") + scale;
}

bool saveScreenshot(QWidget* widget, const QString& name)
{
    // Layouts settle in a few rounds (a row's height follows its width).
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
    return widget->grab().save(QDir(screenshotDir()).filePath(screenshotName(name) + QStringLiteral(".png")));
}

void WindowTest::SetUpTestSuite() { Theme::applyDarkTheme(*qApp); }

void WindowTest::SetUp()
{
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(backend.start());
    QDir().mkpath(tmp.filePath(QStringLiteral("home")));
    shellEnv = std::make_unique<PlainShellEnvironment>(tmp.filePath(QStringLiteral("home")));

    ControllerEnvironment env;
    env.paths = Paths::under(tmp.path());
    env.defaultBackendUrl = defaultBackendUrl();
    // Long enough that no automatic reconnect happens during a test.
    env.timing.reconnectSecond = std::chrono::milliseconds(60000);
    env.hardwareIdReader = [] { return std::make_unique<window_fakes::FixedHardwareIdReader>(); };
    env.audioRecorder = [] { return std::make_unique<window_fakes::QuietRecorder>(); };
    env.audioPlayer = [] { return std::make_unique<window_fakes::QuietPlayer>(); };
    env.clock = clock.clock();
    env.linkLogSink = [](const QString&) {};
    // Not elevated: the shell view starts with its (local) warning line.
    env.elevationCheck = [](std::function<void(bool)> done) { done(false); };
    env.engineerPartsMade = [this](const EngineerParts& parts) { shell = &parts.shell; };
    adjustEnvironment(env);
    const CommandLineOutcome parsed = parseCommandLine(commandLine());
    ASSERT_EQ(parsed.kind, CommandLineOutcome::Kind::Run) << parsed.problem.toStdString();
    window = std::make_unique<MainScreen>(parsed.commandLine.values, std::move(env));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(waitUntil([this] { return controller().isReady() || controller().startupFailed(); }));
}

void WindowTest::TearDown()
{
    if (window)
        window->close();
    window.reset();
    shellEnv.reset();
}

QPushButton* WindowTest::button(const QString& name) { return find<QPushButton>(name); }

QLineEdit* WindowTest::field(const QString& name) { return find<QLineEdit>(name); }

void WindowTest::click(QWidget* widget)
{
    ASSERT_NE(widget, nullptr);
    // A check box answers on its box and label, not on the empty stretch right
    // of them.
    const QPoint at = qobject_cast<QCheckBox*>(widget) ? QPoint(8, widget->height() / 2) : widget->rect().center();
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
}

void WindowTest::clickTab(int index)
{
    TabStrip* tabs = window->tabStrip();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
}

void WindowTest::typeInto(QLineEdit* edit, const QString& text)
{
    ASSERT_NE(edit, nullptr);
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80) {
            QTest::keyClick(edit, ch.toLatin1());
        } else {  // typed through an input method: a key event with text only
            QTest::sendKeyEvent(QTest::Press, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }
}

FakeBackendConnection* WindowTest::registerEngineer()
{
    click(button(QStringLiteral("humanPrimaryButton")));
    FakeBackendConnection* peer = backend.waitForConnection();
    EXPECT_NE(peer, nullptr);
    if (!peer)
        return nullptr;
    EXPECT_TRUE(peer->waitForTextFrames(1));
    EXPECT_TRUE(waitUntil([this] { return controller().engineer().state() == SessionState::registered; }));
    return peer;
}

FakeBackendConnection* WindowTest::startEngineerSession(int columns, int rows)
{
    FakeBackendConnection* peer = registerEngineer();
    if (!peer)
        return nullptr;
    peer->sendJson({{"type", "INIT"}, {"columns", columns}, {"rows", rows}});
    EXPECT_TRUE(waitUntil([this] { return controller().engineer().state() == SessionState::active; }));
    return peer;
}

void WindowTest::sendInput(FakeBackendConnection* peer, const QByteArray& bytes)
{
    peer->sendJson({{"type", "INPUT"}, {"data", bytes.toBase64().toStdString()}});
}

QByteArray WindowTest::relayedOutput(FakeBackendConnection* peer)
{
    QByteArray all;
    for (int i = 0; i < peer->textFrames().size(); ++i) {
        const nlohmann::json message = peer->textJson(i);
        if (message.is_object() && message.value("type", "") == "OUTPUT" && message["data"].is_string())
            all += QByteArray::fromBase64(QByteArray::fromStdString(message["data"].get<std::string>()));
    }
    return all;
}

bool WindowTest::runInShell(FakeBackendConnection* peer, const QByteArray& command, const QByteArray& marker)
{
    sendInput(peer, command + "; echo " + marker.left(1) + "''" + marker.mid(1) + "\r");
    return waitUntil([&] { return relayedOutput(peer).contains(marker); });
}

void WindowTest::startConnectingToSilentServer()
{
    silentServer = std::make_unique<QTcpServer>();
    ASSERT_TRUE(silentServer->listen(QHostAddress::LocalHost));
    controller().setBackendUrlField(QStringLiteral("http://127.0.0.1:%1/base").arg(silentServer->serverPort()));
    click(button(QStringLiteral("humanPrimaryButton")));
    ASSERT_TRUE(silentServer->waitForNewConnection(10000));
}

FakeBackendConnection* WindowTest::connectAgentLink(const QString& code)
{
    clickTab(MainScreenController::AgentChatTab);
    typeInto(field(QStringLiteral("agentCodeField")), code);
    click(button(QStringLiteral("agentButton")));
    FakeBackendConnection* peer = backend.waitForConnection();
    EXPECT_NE(peer, nullptr);
    return peer;
}

FakeBackendConnection* WindowTest::pairAgent(const QString& code)
{
    FakeBackendConnection* peer = connectAgentLink(code);
    if (!peer)
        return nullptr;
    peer->sendJson({{"type", "AGENT_TUNNEL_OPEN"},
                    {"agentId", "agent-7"},
                    {"agentUuid", "6f1c2b0e-5d4a-4b7e-9c3f-2a1b0c9d8e7f"},
                    {"agentDisplayName", "Pelko"}});
    EXPECT_TRUE(waitUntil([this] { return controller().agent().tunnelState() == TunnelState::paired; }));
    return peer;
}

}  // namespace wintest
