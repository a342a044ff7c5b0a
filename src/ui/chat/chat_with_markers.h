#pragma once
// The conversation as its list shows it: the session's messages with the
// window's own lines (ChatMarker: an engineer joined or left, the agent paired)
// between them. Kept up to date from the session's two change events; a change
// from message N rebuilds the shown list from there only, so a streamed piece
// or a new message costs what it did without markers. Messages that gave up
// their text (ChatMessage::isEvicted) are shown as such; readBack() gets one
// whole from the session for a view about to show it.

#include "base/result.h"
#include "models/chat_message.h"

#include <QList>
#include <QObject>
#include <functional>

class ChatWithMarkers : public QObject {
    Q_OBJECT
public:
    using Messages = std::function<const QList<ChatMessage>&()>;
    using Markers = std::function<const QList<ChatMarker>&()>;
    // The session's message at an index, whole (read back from its history).
    using ReadBack = std::function<Result<ChatMessage>(qsizetype message)>;

    ChatWithMarkers(Messages messages, Markers markers, QObject* parent = nullptr);
    void setReadBack(ReadBack readBack) { m_readBack = std::move(readBack); }

    const QList<ChatMessage>& shown() const { return m_shown; }
    // The shown line at `index` whole: a marker, a message as held, or one read
    // back from the session.
    Result<ChatMessage> readBack(int index) const;

    // The session's messages changed from index `from` on.
    void messagesChanged(int from);
    // The session's markers changed (one added, or moved).
    void markersChanged();
    // The session's messages from `from` up to `to` gave up their text: the
    // shown list lets go of it too. Nothing is reported: nothing shown changes.
    void messagesDropped(int from, int to);

Q_SIGNALS:
    // The shown list changed from index `from` on.
    void shownChanged(int from);

private:
    void rebuildFrom(qsizetype message, qsizetype marker);

    Messages m_messages;
    Markers m_markers;
    ReadBack m_readBack;
    QList<ChatMessage> m_shown;
    QList<qsizetype> m_messageAt;   // of each shown line: its message's index, or -1 for a marker
    QList<qsizetype> m_seenBefore;  // the markers' places when last shown
};
