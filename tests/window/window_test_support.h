#pragma once
// The whole main window on the offscreen platform, with its folders in a
// temporary directory, fake devices, a plain /bin/sh and the fake backend. Tests
// drive it as a user would: clicks, typing, and what the backend sends.

#include "services/engineer/pty_bridge_service.h"
#include "support/fake_backend.h"
#include "support/plain_shell_environment.h"
#include "support/stepped_clock.h"
#include "ui/window/main_screen.h"

#include <QByteArray>
#include <QColor>
#include <QLineEdit>
#include <QPoint>
#include <QPushButton>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>

class TerminalPanel;

#include <QStringList>
#include <ostream>

// Readable failure messages for Qt's texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace wintest {

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000);

// What the user would see at one point of a widget, as painted now.
QColor pixelAt(QWidget* widget, QPoint point);

// Rough colour names: enough to tell the status dots apart without pinning
// exact shades.
enum class Hue { grey, orange, blue, green, teal, red, other };
Hue hueOf(const QColor& color);
const char* hueName(Hue hue);

// Everything a terminal view holds, scroll-back included.
QString terminalText(TerminalPanel* panel);

// Where screenshots go: $ORVANE_SCREENSHOT_DIR, else "screenshots" beside the
// test program (build/release/tests/screenshots).
QString screenshotDir();
bool saveScreenshot(QWidget* widget, const QString& name);

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The command line the window is started with, as main() parses it.
    virtual QStringList commandLine() const { return {QStringLiteral("orvane")}; }
    // The backend used when none is named: the fake backend unless a test
    // wants the program's built-in one.
    virtual QString defaultBackendUrl() const { return backend.baseUrl(); }
    // A last change to the window's environment before the window is made.
    virtual void adjustEnvironment(ControllerEnvironment&) {}

    MainScreenController& controller() { return window->controller(); }
    // The engineer session's shell, as the session made it.
    PtyBridgeService& engineerShell() { return *shell; }

    // A named control of the window; fails the test when it is missing.
    template <class T>
    T* find(const QString& name)
    {
        T* found = window->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    QPushButton* button(const QString& name);
    QLineEdit* field(const QString& name);

    void click(QWidget* widget);
    void clickTab(int index);
    // Focuses the field, selects what it holds and types the text over it.
    void typeInto(QLineEdit* edit, const QString& text);

    // --- Engineer session through the fake backend ---
    // Presses "连接" with the backend URL in the settings; waits for REGISTER.
    FakeBackendConnection* registerEngineer();
    // registerEngineer, then the engineer joins (INIT): the shell runs.
    FakeBackendConnection* startEngineerSession(int columns = 100, int rows = 30);
    void sendInput(FakeBackendConnection* peer, const QByteArray& bytes);
    // Every OUTPUT the client relayed, decoded and joined.
    static QByteArray relayedOutput(FakeBackendConnection* peer);
    // Runs a command in the engineer's shell and waits for its marker output.
    bool runInShell(FakeBackendConnection* peer, const QByteArray& command, const QByteArray& marker);
    // Presses "连接" towards a server that accepts TCP and never answers, so
    // the session stays "connecting".
    void startConnectingToSilentServer();

    // --- Agent session ---
    // Types the code on tab 3, presses "连接", waits for the agent link.
    FakeBackendConnection* connectAgentLink(const QString& code = QStringLiteral("20240607"));
    // connectAgentLink, then the backend opens the tunnel.
    FakeBackendConnection* pairAgent(const QString& code = QStringLiteral("20240607"));

    QTemporaryDir tmp;
    std::unique_ptr<PlainShellEnvironment> shellEnv;
    FakeBackend backend;
    // The window's clock; tests step it past a millisecond stamp.
    SteppedClock clock;
    std::unique_ptr<QTcpServer> silentServer;
    std::unique_ptr<MainScreen> window;
    PtyBridgeService* shell = nullptr;
};

}  // namespace wintest
