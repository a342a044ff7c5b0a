#include "engineer_console.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QWebSocketHandshakeOptions>
#include <utility>

using namespace orvane::tools;

namespace {

constexpr char kEscapeKey = 0x1d;  // Ctrl-]
constexpr qint64 kMaxHeldOutput = 8 * 1024 * 1024;
constexpr quint64 kMaxIncomingBytes = 16ull * 1024 * 1024;
constexpr qsizetype kMaxHeldChat = 200;
// How long a shell may take to start before the console says that the desktop's
// user has been asked to let the engineer in.
constexpr int kConsentNoticeMs = 1500;
const char* kHelp = "commands: push FILE [REMOTE_PATH] | abort | say TEXT | quit";

QString mib(qint64 bytes) { return QString::number(bytes / 1048576.0, 'f', 1); }

// A chat text as lines of the raw terminal: every line starts at the left
// margin (raw mode does not turn LF into CR LF), continuation lines are
// indented under the text, and the sender's control characters are shown, not
// obeyed.
QString chatText(const QString& prefix, const QString& content)
{
    QStringList lines = QString(content).replace(QLatin1String("\r\n"), QLatin1String("\n")).split(QLatin1Char('\n'));
    for (QString& line : lines) {
        for (QChar& c : line) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                c = QChar(c.unicode() == 0x7f ? 0x2421 : 0x2400 + c.unicode());
        }
    }
    return prefix + lines.join(QStringLiteral("\r\n") + QString(prefix.size(), QLatin1Char(' ')));
}

}  // namespace

EngineerConsole::EngineerConsole(QUrl endpoint, QString accessCode, QObject* parent)
    : QObject(parent)
    , endpoint_(std::move(endpoint))
    , accessCode_(std::move(accessCode))
    , upload_({[this](const QByteArray& t) { socket_.sendTextMessage(QString::fromUtf8(t)); },
               [this](const QByteArray& b) { socket_.sendBinaryMessage(b); },
               [this] { return socket_.bytesToWrite(); }})
{
    socket_.setMaxAllowedIncomingMessageSize(kMaxIncomingBytes);
    socket_.setMaxAllowedIncomingFrameSize(kMaxIncomingBytes);
    connect(&socket_, &QWebSocket::connected, this, &EngineerConsole::onConnected);
    connect(&socket_, &QWebSocket::textMessageReceived, this, &EngineerConsole::onText);
    connect(&socket_, &QWebSocket::disconnected, this, &EngineerConsole::onDisconnected);
    connect(&socket_, &QWebSocket::bytesWritten, &upload_, &UploadSender::pump);
    connect(&terminal_, &RawTerminal::typed, this, &EngineerConsole::onTyped);
    connect(&terminal_, &RawTerminal::resized, this, &EngineerConsole::sendResize);
    connect(&terminal_, &RawTerminal::terminationRequested, this, [this] { finish(0, "stopped"); });
    connect(&upload_, &UploadSender::progress, this, &EngineerConsole::showProgress);
    consentNotice_.setSingleShot(true);
    consentNotice_.setInterval(kConsentNoticeMs);
    connect(&consentNotice_, &QTimer::timeout, this,
            [this] { show("waiting for the desktop's user to let you in (they have 60 s to answer)"); });
    connect(&upload_, &UploadSender::finished, this,
            [this](bool, const QString& message) { show("push " + upload_.remotePath() + ": " + message); });
}

void EngineerConsole::start()
{
    show("connecting to " + endpoint_.toString() + " ...");
    QWebSocketHandshakeOptions options;
    options.setSubprotocols({"orvane-engineer"});
    socket_.open(QNetworkRequest(endpoint_), options);
}

void EngineerConsole::onConnected() { send({{"type", "JOIN"}, {"accessCode", accessCode_.toStdString()}}); }

void EngineerConsole::onText(const QString& text)
{
    const auto message = parseObject(text);
    if (!message)
        return;
    const QString type = messageType(*message);
    if (!joined_) {
        if (type == "JOIN_ACK")
            onJoinAck(*message);
        return;
    }
    if (type == "OUTPUT") {
        onOutput(*message);
    } else if (type == "HUMAN_CHAT_MSG") {
        onChat(*message);
    } else if (type == "UPLOAD_ACK" || type == "UPLOAD_RESULT") {
        onUploadReply(type, *message);
    } else if (type == "SESSION_END") {
        onSessionEnd(*message);
    } else if (type == "INIT_ACK") {
        consentNotice_.stop();
        shellStarted_ = true;
        show("shell started: " + stringField(*message, "title") + "   (Ctrl-] for commands)");
    }
}

void EngineerConsole::onJoinAck(const Json& message)
{
    auto ok = message.find("ok");
    if (ok == message.end() || !ok->is_boolean() || !ok->get<bool>()) {
        finish(1, "the relay refused: " + stringField(message, "error", "no reason given"));
        return;
    }
    joined_ = true;
    auto info = message.find("systemInfo");
    const QString host = info != message.end() && info->is_object() ? stringField(*info, "hostname", "?") : "?";
    show("joined desktop " + accessCode_ + " (host " + host + "); starting its shell");
    terminal_.enterRawMode();
    terminal_.startReading();
    const QSize size = terminal_.size();
    send({{"type", "INIT"}, {"columns", size.width()}, {"rows", size.height()}});
    consentNotice_.start();
}

void EngineerConsole::onOutput(const Json& message)
{
    const QByteArray bytes = QByteArray::fromBase64(stringField(message, "data").toLatin1());
    const bool leftFullScreen = altScreen_.feed(bytes);
    if (!promptOpen_) {
        screen(bytes);
        if (leftFullScreen)
            showHeldChat();
        return;
    }
    if (heldOutput_.size() + bytes.size() <= kMaxHeldOutput)
        heldOutput_ += bytes;
}

void EngineerConsole::onChat(const Json& message)
{
    const QString role = stringField(message, "role", "user");
    showChat(chatText("[chat] " + role + ": ", stringField(message, "content")));
}

// Over a full-screen program a line of ours would replace one of its rows:
// chat waits until the program leaves its screen, or the prompt is opened.
void EngineerConsole::showChat(const QString& line)
{
    if (altScreen_.onAlternateScreen() && !promptOpen_) {
        if (heldChat_.size() < kMaxHeldChat)
            heldChat_.append(line);
        return;
    }
    show("\x1b[1;36m" + line + "\x1b[0m");
}

void EngineerConsole::showHeldChat()
{
    const QStringList held = std::exchange(heldChat_, {});
    for (const QString& line : held)
        show("\x1b[1;36m" + line + "\x1b[0m");
}

void EngineerConsole::onUploadReply(const QString& type, const Json& message)
{
    const QString id = stringField(message, "uploadId");
    if (type == "UPLOAD_ACK") {
        auto bytes = message.find("bytesReceived");
        if (bytes != message.end() && bytes->is_number())
            upload_.onAck(id, bytes->get<qint64>());
        return;
    }
    auto ok = message.find("ok");
    const bool delivered = ok != message.end() && ok->is_boolean() && ok->get<bool>();
    const QString detail = delivered ? stringField(message, "sha256Actual", "not checked")
                                     : stringField(message, "errorCode", "unknown error");
    upload_.onResult(id, delivered, stringField(message, "finalPath"), detail);
}

void EngineerConsole::onSessionEnd(const Json& message)
{
    auto code = message.find("exitCode");
    // The remote exit code is only shown; the console itself ends with 0.
    const QString exitCode = code != message.end() && code->is_number() ? QString::number(code->get<qint64>()) : "?";
    finish(0, "session ended (exit code " + exitCode + ")");
}

void EngineerConsole::onDisconnected()
{
    if (finishing_)
        return;
    // The desktop ends the link before its shell starts when its user says no
    // to the join (or lets the question run out).
    if (joined_ && !shellStarted_)
        return finish(1, "the desktop's user declined the session (or did not answer in time)");
    const QString reason = socket_.closeReason().isEmpty() ? socket_.errorString() : socket_.closeReason();
    finish(1, "the relay closed the link: " + reason);
}

void EngineerConsole::onTyped(const QByteArray& bytes)
{
    if (promptOpen_) {
        const LinePrompt::Step step = prompt_.feed(bytes);
        screen(step.echo);
        if (step.outcome == LinePrompt::Outcome::Submitted) {
            const QString line = prompt_.line();
            closePrompt();
            runCommand(line);
        } else if (step.outcome == LinePrompt::Outcome::Cancelled) {
            closePrompt();
        }
        return;
    }
    // Splits at the first Ctrl-]: if "ls", Ctrl-], "quit" and Enter arrive in one read, "ls" goes
    // to the shell and the rest is fed to the freshly opened prompt. The recursion is one level
    // deep, because the prompt is open by then.
    const qsizetype escape = bytes.indexOf(kEscapeKey);
    const QByteArray keys = escape < 0 ? bytes : bytes.left(escape);
    if (!keys.isEmpty())
        send({{"type", "INPUT"}, {"data", keys.toBase64().toStdString()}});
    if (escape >= 0) {
        openPrompt();
        onTyped(bytes.mid(escape + 1));
    }
}

void EngineerConsole::openPrompt()
{
    showHeldChat();
    promptOpen_ = true;
    prompt_.reset();
    screen("\r\n\x1b[1morvane>\x1b[0m ");
}

// Starts a fresh line and then writes the held output in the order it arrived. onTyped() calls
// this before runCommand(), which puts the command's own messages below that output.
void EngineerConsole::closePrompt()
{
    promptOpen_ = false;
    progressShown_ = false;
    screen("\r\n");
    screen(heldOutput_);
    heldOutput_.clear();
}

void EngineerConsole::runCommand(const QString& line)
{
    const QString trimmed = line.trimmed();
    const QString verb = trimmed.section(' ', 0, 0);
    if (verb.isEmpty())
        return;
    // Only push is split by quoting rules, so push "my file.txt" names one file; say keeps its
    // quotes and inner spaces as typed.
    if (verb == "push")
        return push(QProcess::splitCommand(trimmed).mid(1));
    if (verb == "say")
        return say(trimmed.section(' ', 1).trimmed());
    if (verb == "quit")
        return finish(0, "bye");
    if (verb == "abort") {
        if (!upload_.isRunning())
            return show("no upload is running");
        // abort() emits no finished signal, so the console reports the end itself.
        upload_.abort("cancelled by the engineer");
        return show("push " + upload_.remotePath() + ": aborted");
    }
    show(kHelp);
}

void EngineerConsole::push(const QStringList& args)
{
    if (args.isEmpty() || args.size() > 2)
        return show("usage: push FILE [REMOTE_PATH]");
    const QString remote = args.size() == 2 ? args[1] : QFileInfo(args[0]).fileName();
    const QString error = upload_.start(args[0], remote);
    if (!error.isEmpty())
        return show("push: " + error);
    // The multi-argument arg() fills all places in one pass, so a "%1" inside a path is not
    // replaced again.
    show(QStringLiteral("push %1 -> %2 (%3 MiB)").arg(args[0], remote, mib(upload_.size())));
}

void EngineerConsole::say(const QString& text)
{
    if (text.isEmpty())
        return show("usage: say TEXT");
    const QString chatId = "eng_" + QString::number(QDateTime::currentMSecsSinceEpoch());
    send({{"type", "HUMAN_CHAT_MSG"},
          {"chatId", chatId.toStdString()},
          {"role", "engineer"},
          {"content", text.toStdString()}});
    show("\x1b[1;36m" + chatText("[chat] you: ", text) + "\x1b[0m");
}

void EngineerConsole::sendResize()
{
    // A resize before the join needs no message, because INIT reads the size at the moment the
    // join succeeds.
    if (!joined_)
        return;
    const QSize size = terminal_.size();
    send({{"type", "RESIZE"}, {"columns", size.width()}, {"rows", size.height()}});
}

void EngineerConsole::show(const QString& line)
{
    // Moves below a progress bar to keep it, then clears the line the cursor is on. The explicit
    // "\r" is needed because raw mode no longer turns "\n" into a full line break.
    screen((progressShown_ ? "\r\n" : "") + QByteArray("\r\x1b[K") + line.toUtf8() + "\r\n");
    progressShown_ = false;
}

void EngineerConsole::showProgress(qint64 done, qint64 total)
{
    // For example, 3 MiB of 8 MiB gives 37%, and 37 / 5 fills 7 of the 20 cells. An empty file
    // counts as 100%.
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    const int filled = percent / 5;
    const QString bar = QString(filled, '#') + QString(20 - filled, '.');
    const QString text = QStringLiteral("push %1 [%2] %3% %4/%5 MiB")
                             .arg(upload_.remotePath(), bar, QString::number(percent), mib(done), mib(total));
    // Redrawn in place while nothing else was written since the last bar.
    screen((progressShown_ ? QByteArray("\r\x1b[K") : QByteArray("\r\n")) + text.toUtf8());
    // Set after screen(), which may clear the flag because a new bar starts with a line break.
    progressShown_ = true;
}

void EngineerConsole::screen(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    // A line break in the output moves the cursor off the bar, so the next bar has to start on a
    // new line instead of erasing the current one.
    if (!promptOpen_)
        progressShown_ = progressShown_ && !bytes.contains('\n');
    terminal_.write(bytes);
}

void EngineerConsole::send(const Json& message) { socket_.sendTextMessage(QString::fromUtf8(toFrame(message))); }

void EngineerConsole::finish(int exitCode, const QString& why)
{
    // Later calls do nothing, so the first reason and exit code stand and finished is emitted
    // once.
    if (finishing_)
        return;
    finishing_ = true;
    show(why);
    terminal_.restore();
    socket_.close(QWebSocketProtocol::CloseCodeNormal, "engineer left");
    Q_EMIT finished(exitCode);
}
