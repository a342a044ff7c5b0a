/*
 * Relays terminal, chat and upload traffic between a desktop and the one engineer joined to it.
 * desks_ maps access codes to both links; a desktop enters it with REGISTER and an engineer is
 * attached by JOIN. After that, text passes unchanged if its type is on the sender's list, and
 * binary frames pass only from engineer to desktop. Losing the desktop also ends the engineer's
 * link, while losing the engineer leaves the desktop registered. Each teardown clears the code of
 * the links it closes, so that their later closed signals do nothing.
 */
#include "engineer_relay.h"

#include "peer_link.h"

#include <QSet>
#include <QUuid>

using namespace orvane::tools;

namespace {

// What each side may send the other; the relay adds nothing and changes nothing.
const QSet<QString> kFromDesktop = {"INIT_ACK",       "OUTPUT",     "SESSION_END",
                                    "HUMAN_CHAT_MSG", "UPLOAD_ACK", "UPLOAD_RESULT"};
// HUMAN_CHAT_MSG is the one type allowed both ways.
const QSet<QString> kFromEngineer = {"INIT",           "INPUT",        "RESIZE",        "PAUSE",       "RESUME",
                                     "HUMAN_CHAT_MSG", "UPLOAD_BEGIN", "UPLOAD_COMMIT", "UPLOAD_ABORT"};
// The length of the chunk header: 36 characters of upload ID plus a 4-byte sequence number. A
// frame of 39 bytes is dropped, one of 40 passes with no file bytes in it.
constexpr int kUploadFrameHeaderBytes = 40;

void dropped(const PeerLink* from, const QString& why)
{
    logLine("relay", "dropped a message from " + from->label() + ": " + why);
}

}  // namespace

EngineerRelay::EngineerRelay(int helloTimeoutMs, QObject* parent) : QObject(parent), helloTimeoutMs_(helloTimeoutMs) {}

void EngineerRelay::addDesktop(PeerLink* desktop)
{
    connect(desktop, &PeerLink::textReceived, this, &EngineerRelay::onDesktopText);
    connect(desktop, &PeerLink::binaryReceived, this,
            [](PeerLink* peer, const QByteArray&) { dropped(peer, "a desktop sends no binary frames"); });
    connect(desktop, &PeerLink::closed, this, &EngineerRelay::onDesktopClosed);
    desktop->expectHelloWithin(helloTimeoutMs_);
}

void EngineerRelay::onDesktopText(PeerLink* desktop, const QString& text)
{
    const auto message = parseObject(text);
    if (!message)
        return dropped(desktop, "not a JSON object");
    const QString type = messageType(*message);
    // Other types before registration are dropped without closing the link; the opening-message
    // time limit deals with a desktop that never registers.
    if (desktop->code().isEmpty()) {
        if (type != "REGISTER")
            return dropped(desktop, "expected REGISTER, got \"" + type + "\"");
        return registerDesktop(desktop, *message);
    }
    if (!kFromDesktop.contains(type))
        return dropped(desktop, "unexpected type \"" + type + "\"");
    // A non-empty code implies an entry in desks_, because dropDesktop clears the code when it
    // removes the entry. Without that rule, operator[] would insert a desk with null links here.
    Desk& desk = desks_[desktop->code()];
    if (!desk.engineer)
        return;  // output after the engineer left
    // SESSION_END must reach the engineer before endEngineer closes the link, since a closing link
    // sends nothing.
    desk.engineer->sendText(text);
    if (type == "SESSION_END")
        endEngineer(desk, "the shell ended");
}

void EngineerRelay::registerDesktop(PeerLink* desktop, const Json& message)
{
    const QString code = stringField(message, "accessCode");
    const QString deviceId = stringField(message, "deviceId");
    if (!isEightDigitCode(code)) {
        dropped(desktop, "REGISTER without an 8-digit access code");
        return desktop->close(QWebSocketProtocol::CloseCodePolicyViolated, "invalid access code");
    }
    if (desks_.contains(code)) {
        // The same PC coming back before its old link was seen to end replaces it;
        // another PC may not take a code that is in use.
        if (deviceId.isEmpty() || desks_[code].deviceId != deviceId) {
            logLine("relay", "refused " + desktop->label() + ": access code " + code + " is already registered");
            return desktop->close(QWebSocketProtocol::CloseCodePolicyViolated, "access code already registered");
        }
        // Removes the old entry and ends its engineer's link too, so the new connection starts
        // unpaired and the engineer has to join again.
        dropDesktop(code, "replaced by a new connection of the same PC");
    }
    desktop->helloReceived();
    desktop->setCode(code);
    Desk& desk = desks_[code];
    desk.desktop = desktop;
    desk.deviceId = deviceId;
    auto info = message.find("systemInfo");
    // Anything but an object becomes an empty one, so JOIN_ACK carries an object in any case and
    // the hostname lookup below falls back to "?".
    desk.systemInfo = (info != message.end() && info->is_object()) ? *info : Json::object();
    Json ack = {{"type", "REGISTER_ACK"},
                {"sessionId", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()}};
    desktop->sendText(QString::fromUtf8(toFrame(ack)));
    logLine("relay",
            "desktop " + code + " registered from " + desktop->label() + " (host "
                + stringField(desk.systemInfo, "hostname", "?") + ")");
}

void EngineerRelay::onDesktopClosed(PeerLink* desktop)
{
    const QString code = desktop->code();
    // A replaced desktop has had its code cleared, so its late closed signal cannot take down the
    // connection that now holds the code.
    if (code.isEmpty() || !desks_.contains(code) || desks_[code].desktop != desktop)
        return;
    dropDesktop(code, "its link ended");
}

// Ends a desktop's registration together with its session. The entry must exist, since its desktop
// pointer is used unchecked; both callers make sure of that.
void EngineerRelay::dropDesktop(const QString& code, const QString& why)
{
    // Taken out first, which frees the code for registerDesktop to insert the new entry. The
    // callers pass their own copy of the code, so clearing the link's code below does not affect
    // it.
    Desk desk = desks_.take(code);
    desk.desktop->setCode(QString());
    // Does nothing when the link has already ended: PeerLink marks itself closing before it emits
    // closed. The reason text thus only goes out on a real replacement.
    desk.desktop->close(QWebSocketProtocol::CloseCodeGoingAway, "replaced");
    logLine("relay", "desktop " + code + " left: " + why);
    if (desk.engineer) {
        desk.engineer->setCode(QString());
        desk.engineer->close(QWebSocketProtocol::CloseCodeGoingAway, "desktop disconnected");
        logLine("relay", "ended the session of " + desk.engineer->label() + " with desktop " + code);
    }
}

void EngineerRelay::addEngineer(PeerLink* engineer)
{
    connect(engineer, &PeerLink::textReceived, this, &EngineerRelay::onEngineerText);
    connect(engineer, &PeerLink::binaryReceived, this, &EngineerRelay::onEngineerBinary);
    connect(engineer, &PeerLink::closed, this, &EngineerRelay::onEngineerClosed);
    engineer->expectHelloWithin(helloTimeoutMs_);
}

// Null until JOIN succeeds and again once the session has ended. The pointer goes into desks_ and
// is good only until an entry is added or removed.
EngineerRelay::Desk* EngineerRelay::deskOfEngineer(PeerLink* engineer)
{
    auto it = desks_.find(engineer->code());
    if (engineer->code().isEmpty() || it == desks_.end() || it->engineer != engineer)
        return nullptr;
    return &*it;
}

void EngineerRelay::onEngineerText(PeerLink* engineer, const QString& text)
{
    const auto message = parseObject(text);
    if (!message)
        return dropped(engineer, "not a JSON object");
    const QString type = messageType(*message);
    Desk* desk = deskOfEngineer(engineer);
    // Being attached to a desk, not merely having a code, decides whether JOIN or session traffic
    // is expected. A second JOIN during a session is dropped, as it is not in kFromEngineer.
    if (!desk) {
        if (type != "JOIN")
            return dropped(engineer, "expected JOIN, got \"" + type + "\"");
        return joinEngineer(engineer, *message);
    }
    if (!kFromEngineer.contains(type))
        return dropped(engineer, "unexpected type \"" + type + "\"");
    desk->desktop->sendText(text);
}

void EngineerRelay::onEngineerBinary(PeerLink* engineer, const QByteArray& data)
{
    Desk* desk = deskOfEngineer(engineer);
    if (!desk)
        return dropped(engineer, "binary frame before JOIN");
    // Only the length is checked; upload ID and sequence number are left to the desktop.
    if (data.size() < kUploadFrameHeaderBytes)
        return dropped(engineer, "upload chunk frame shorter than 40 bytes");
    desk->desktop->sendBinary(data);
}

void EngineerRelay::joinEngineer(PeerLink* engineer, const Json& message)
{
    const QString code = stringField(message, "accessCode");
    auto it = desks_.find(code);
    // The lookup above does not insert, so a malformed code leaves no trace in the table. The
    // iterator is not dereferenced before the end check.
    if (!isEightDigitCode(code))
        return refuseJoin(engineer, 4400, "the access code must be 8 digits");
    if (it == desks_.end())
        return refuseJoin(engineer, 4404, "no desktop is registered under access code " + code);
    if (it->engineer)
        return refuseJoin(engineer, 4409, "another engineer is already in session with " + code);
    engineer->helloReceived();
    engineer->setCode(code);
    // From here on deskOfEngineer finds the desk and further JOINs for this code get 4409.
    it->engineer = engineer;
    Json ack = {{"type", "JOIN_ACK"}, {"ok", true}, {"systemInfo", it->systemInfo}};
    engineer->sendText(QString::fromUtf8(toFrame(ack)));
    logLine("relay", "paired " + engineer->label() + " with desktop " + code + " (" + it->desktop->label() + ")");
}

// The engineer was never attached to a desk, so its closed signal changes nothing. The JOIN_ACK
// goes first because nothing can be sent after close.
void EngineerRelay::refuseJoin(PeerLink* engineer, int closeCode, const QString& error)
{
    logLine("relay", "refused " + engineer->label() + ": " + error);
    Json ack = {{"type", "JOIN_ACK"}, {"ok", false}, {"error", error.toStdString()}};
    engineer->sendText(QString::fromUtf8(toFrame(ack)));
    // Codes from 4000 to 4999 are left to applications by the WebSocket protocol and have no names
    // in Qt's enum, hence the cast.
    engineer->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode), error.left(100));
}

void EngineerRelay::onEngineerClosed(PeerLink* engineer)
{
    Desk* desk = deskOfEngineer(engineer);
    if (!desk)
        return;
    // Frees the desktop at once: it keeps its registration, and another engineer can join under
    // the same code.
    desk->engineer = nullptr;
    // The desktop ends its shell; it stays disconnected until its user presses "连接".
    desk->desktop->sendText(QString::fromUtf8(toFrame(Json{{"type", "SESSION_END"}})));
    logLine("relay", engineer->label() + " left desktop " + engineer->code());
}

// Needs an attached engineer. The link is kept in a local because the desk's pointer is cleared
// first; with the code cleared as well, onEngineerClosed finds no desk and sends no SESSION_END
// back to the desktop that has just sent one.
void EngineerRelay::endEngineer(Desk& desk, const QString& reason)
{
    PeerLink* engineer = desk.engineer;
    desk.engineer = nullptr;
    engineer->setCode(QString());
    engineer->close(QWebSocketProtocol::CloseCodeNormal, "session ended");
    logLine("relay", "session of " + engineer->label() + " with desktop " + desk.desktop->code() + " ended: " + reason);
}
