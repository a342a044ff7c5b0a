#pragma once
// Small pieces shared by the relay, the engineer console and the demo agent:
// reading JSON frames, addressing the relay's endpoints and one-line logging.

#include "models/eight_digit_code.h"

#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>

#include <optional>

namespace orvane::tools {

using Json = nlohmann::ordered_json;

// The object in a text frame, or none when the frame is not a JSON object.
std::optional<Json> parseObject(const QString& text);

// The "type" of a message, or empty when it has none or it is not a string.
QString messageType(const Json& object);

// A string field, or `fallback` when it is absent, null or not a string.
QString stringField(const Json& object, const char* key, const QString& fallback = {});

QString toQString(const Json& value);    // a JSON string's text, else empty
QByteArray toFrame(const Json& object);  // compact UTF-8 JSON text

// The WebSocket address of `endpoint` on the relay named by `relayUrl`. The relay
// may be given as ws://, wss://, http:// or https:// with an optional base path.
// Returns an invalid URL when the text is not one of those.
QUrl relayEndpoint(const QString& relayUrl, const QString& endpoint);

// Exactly eight ASCII digits: the form of access codes and agent codes.
using ::isEightDigitCode;

// "[local ISO time] tool: message" on standard error, flushed at once.
void logLine(const char* tool, const QString& message);

}  // namespace orvane::tools
