#pragma once
// The engineer's end of a session: joins a desktop through the relay, mirrors
// the remote shell in the local terminal and offers a one-line prompt (Ctrl-])
// for pushing files, chatting and quitting. Owns the link, the terminal and the
// upload in progress.

#include "alt_screen_watch.h"
#include "line_prompt.h"
#include "raw_terminal.h"
#include "tool_support.h"
#include "upload_sender.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QWebSocket>

class EngineerConsole : public QObject {
    Q_OBJECT

public:
    EngineerConsole(QUrl endpoint, QString accessCode, QObject* parent = nullptr);

    void start();

Q_SIGNALS:
    void finished(int exitCode);

private:
    void onConnected();
    void onText(const QString& text);
    void onJoinAck(const orvane::tools::Json& message);
    void onOutput(const orvane::tools::Json& message);
    void onChat(const orvane::tools::Json& message);
    void onUploadReply(const QString& type, const orvane::tools::Json& message);
    void onSessionEnd(const orvane::tools::Json& message);
    void onDisconnected();

    void onTyped(const QByteArray& bytes);
    void openPrompt();
    void closePrompt();
    void runCommand(const QString& line);
    void push(const QStringList& args);
    void say(const QString& text);
    void sendResize();

    void show(const QString& line);  // a status line of the console's own
    void showChat(const QString& line);
    void showHeldChat();
    void showProgress(qint64 done, qint64 total);
    void screen(const QByteArray& bytes);
    void send(const orvane::tools::Json& message);
    void finish(int exitCode, const QString& why);

    QUrl endpoint_;
    QString accessCode_;
    QWebSocket socket_;
    RawTerminal terminal_;
    LinePrompt prompt_;
    UploadSender upload_;
    AltScreenWatch altScreen_;
    QTimer consentNotice_;  // says that the desktop's user is being asked
    QStringList heldChat_;  // chat that came while a full-screen program ran
    bool joined_ = false;
    bool shellStarted_ = false;
    bool promptOpen_ = false;
    bool progressShown_ = false;
    bool finishing_ = false;
    QByteArray heldOutput_;  // shell output that arrived while the prompt was open
};
