#pragma once
// One conversation as its session keeps it in memory. Every message keeps its
// index for good, but only a window of them keeps its text: the newest, up to
// kMostHeldChars of text and kMostHeldMessages messages (the newest one always,
// however long). An older message whose line is in the history file gives up its
// text and stays as a stub (`isEvicted`: its ID, role, time and voice fields, no
// text); readBack() takes the text from that line again. A message that is not in
// the file (yet) is always held, so the bound never loses what was said. Owned by
// its session, which tells it where each line went.
// Thread: the one event loop.
// Callbacks: none.

#include "base/result.h"
#include "models/chat_message.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <set>
#include <utility>

// Where one message's line is in its history file.
struct HistoryPlace {
    QString path;
    qint64 offset = -1;
    qint64 length = 0;  // without the line end
};

class HeldConversation {
public:
    // Text held, in UTF-16 code units (twice as many bytes), and messages held.
    static constexpr qsizetype kMostHeldChars = 16 * 1024 * 1024;
    static constexpr qsizetype kMostHeldMessages = 1000;
    // A history line longer than this is taken for damage rather than read.
    static constexpr qint64 kMostLineBytes = qint64(1) << 30;

    // Turns a line of the history file back into its message, or nothing.
    using LineDecoder = std::function<std::optional<ChatMessage>(const QByteArray& line)>;
    struct Bounds {
        qsizetype mostChars = kMostHeldChars;
        qsizetype mostMessages = kMostHeldMessages;
    };
    explicit HeldConversation(LineDecoder decode);
    HeldConversation(LineDecoder decode, Bounds bounds);

    const QList<ChatMessage>& messages() const { return m_messages; }
    qsizetype size() const { return m_messages.size(); }
    bool isEmpty() const { return m_messages.isEmpty(); }
    qsizetype heldChars() const { return m_heldChars; }
    qsizetype heldCount() const { return m_heldCount; }

    // Appends `message`, held; returns its index.
    qsizetype append(const ChatMessage& message);
    // Appends a message whose line is already at `place` (a stored history),
    // then trims as trim() does.
    std::pair<qsizetype, qsizetype> appendStored(const ChatMessage& message, HistoryPlace place);
    void clear();
    // Lets `change` change the message at `index` in place: its text is read back
    // first when it had given it up. A changed message says what its line does
    // not, so it is held from then on (until placed() again with its new edition).
    void edit(qsizetype index, const std::function<void(ChatMessage&)>& change);
    // How often the message at `index` was changed: placed() takes a line only
    // for the edition it was written from.
    quint32 edition(qsizetype index) const { return m_meta[index].edition; }
    // The message at `index`, edition `edition`, is the line at `place`: its text
    // may be given up from now on. Then trims as trim() does.
    std::pair<qsizetype, qsizetype> placed(qsizetype index, quint32 edition, HistoryPlace place);
    // Gives up the text of the oldest messages that have their lines until the
    // window is within its bounds. Returns the range [first, end) of indexes
    // that gave theirs up now (empty when none did).
    std::pair<qsizetype, qsizetype> trim();
    // The whole message at `index`: as held, or with its text read back from its
    // line. Fails, saying why, when the file or the line is gone, damaged or
    // holds another message; the message stays a stub.
    Result<ChatMessage> readBack(qsizetype index) const;

private:
    struct Meta {
        HistoryPlace place;  // offset -1: not in the file
        quint32 edition = 0;
    };
    static qsizetype weight(const ChatMessage& message) { return message.content.size() + message.chatId.size(); }
    void hold(qsizetype index, const ChatMessage& whole);

    LineDecoder m_decode;
    Bounds m_bounds;
    QList<ChatMessage> m_messages;
    QList<Meta> m_meta;
    qsizetype m_heldChars = 0;
    qsizetype m_heldCount = 0;
    // The messages that hold their text and have their lines, oldest first:
    // those that may give it up, found without a walk over the others.
    std::set<qsizetype> m_droppable;
};
