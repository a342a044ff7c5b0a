#pragma once
// A scripted agent with no AI behind it, for trying Orvane on one machine. It
// registers with the relay under an agent code and, once a desktop pairs:
//   - greets with a reply streamed in pieces;
//   - answers each chat message by calling get_system_info and then
//     run_shell_command ("uname -a", or "ver" on Windows) on the PC and
//     streaming what it found;
//   - answers a voice message with a transcript that states its duration.
// It talks to nothing but the relay.

#include "reply_streamer.h"
#include "tool_support.h"

#include <QHash>
#include <QObject>
#include <QQueue>
#include <QTimer>
#include <QWebSocket>

#include <functional>

class DemoAgent : public QObject {
    Q_OBJECT

public:
    struct Identity {
        QString code;
        QString displayName;
    };

    DemoAgent(QUrl endpoint, Identity identity, QObject* parent = nullptr);

    void start();

Q_SIGNALS:
    void registered(const QString& code);
    void finished(int exitCode);

private:
    using ToolAnswer = std::function<void(const orvane::tools::Json& result, const orvane::tools::Json& error)>;

    void onText(const QString& text);
    void onRegisterAck(const orvane::tools::Json& message);
    void onPaired(const orvane::tools::Json& message);
    void onUnpaired();
    void onUserChat(const orvane::tools::Json& message);
    void onVoice(const orvane::tools::Json& message);
    void onToolResult(const orvane::tools::Json& message);

    void answerNextQuestion();
    void afterSystemInfo(const QString& question, const orvane::tools::Json& info, const orvane::tools::Json& error);
    void afterCommand(const QString& question, const QString& command, const QString& facts,
                      const orvane::tools::Json& result, const orvane::tools::Json& error);
    void callTool(const QString& tool, const orvane::tools::Json& arguments, ToolAnswer answer);
    void send(const orvane::tools::Json& message);
    QString nextId(const QString& prefix);

    QUrl endpoint_;
    Identity identity_;
    QWebSocket socket_;
    ReplyStreamer streamer_;
    bool registered_ = false;
    bool paired_ = false;
    bool answering_ = false;
    QQueue<QString> questions_;
    QHash<QString, ToolAnswer> pendingCalls_;  // by callId
    quint64 counter_ = 0;
};

// The length of a WAV recording in milliseconds from its header, or -1 when
// the bytes are not a PCM WAV file.
qint64 wavDurationMs(const QByteArray& wav);

// The stable UUID of the demo agent with this code, so that the desktop finds
// the same conversation history when it pairs with the same code again.
QString agentUuidForCode(const QString& code);
