#pragma once
// Records of the engineer link: the session state the window shows, the
// engineer's terminal size and one decoded upload chunk frame.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>

enum class SessionState { idle, connecting, registered, active, disconnected };

struct InitMessage {
    int columns = 0;
    int rows = 0;

    bool operator==(const InitMessage&) const = default;
};

struct ResizeMessage {
    int columns = 0;
    int rows = 0;

    bool operator==(const ResizeMessage&) const = default;
};

struct UploadChunk {
    QString uploadId;  // 36 characters, one per frame byte (Latin-1)
    std::uint32_t seq = 0;
    QByteArray payload;

    bool operator==(const UploadChunk&) const = default;
};

// Incoming JSON as parsed, before it is decoded into a record.
using JsonObject = nlohmann::json;
// Outgoing JSON with a fixed key order.
using OrderedJson = nlohmann::ordered_json;

#include <QMetaType>
Q_DECLARE_METATYPE(InitMessage)
Q_DECLARE_METATYPE(ResizeMessage)
Q_DECLARE_METATYPE(UploadChunk)
