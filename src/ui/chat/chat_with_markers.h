#pragma once
// The conversation as its list shows it: the session's messages with the
// window's own lines (ChatMarker: an engineer joined or left, the agent paired)
// between them. Kept up to date from the session's two change events; a change
// from message N rebuilds the shown list from there only, so a streamed piece
// or a new message costs what it did without markers.

#include "models/chat_message.h"

#include <QList>
#include <QObject>
#include <functional>

class ChatWithMarkers : public QObject {
    Q_OBJECT
public:
    using Messages = std::function<const QList<ChatMessage>&()>;
    using Markers = std::function<const QList<ChatMarker>&()>;

    ChatWithMarkers(Messages messages, Markers markers, QObject* parent = nullptr);

    const QList<ChatMessage>& shown() const { return m_shown; }

    // The session's messages changed from index `from` on.
    void messagesChanged(int from);
    // The session's markers changed (one added, or moved).
    void markersChanged();

Q_SIGNALS:
    // The shown list changed from index `from` on.
    void shownChanged(int from);

private:
    void rebuildFrom(qsizetype message, qsizetype marker);

    Messages m_messages;
    Markers m_markers;
    QList<ChatMessage> m_shown;
    QList<qsizetype> m_seenBefore;  // the markers' places when last shown
};
