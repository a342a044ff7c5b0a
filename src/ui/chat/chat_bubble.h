#pragma once
// One message of a conversation as a row: the avatar and a rounded bubble with the
// text (selectable) or, for a voice message, its play row and transcript line.
// Rows are created and updated by ChatBubbleList.

#include "models/chat_message.h"

#include <QColor>
#include <QWidget>

class ChatBubbleText;

// Which conversation a row belongs to; it decides sides, colours and avatars.
enum class ChatFlavor { Agent, Human };

// The rounded shape behind a message; one top corner is nearly square.
class ChatBubble : public QWidget {
    Q_OBJECT
public:
    ChatBubble(const QColor& fill, bool sharpTopLeft, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    bool m_sharpTopLeft;
};

// The play control of a voice message: play/pause icon, a sound wave, the duration.
class ChatBubbleVoiceRow : public QWidget {
    Q_OBJECT
public:
    explicit ChatBubbleVoiceRow(QWidget* parent = nullptr);

    void setMessage(const ChatMessage& message);
    void setPlaying(bool playing);
    bool isPlaying() const { return m_playing; }
    bool isClickable() const { return m_audioPath.has_value(); }
    QColor iconColor() const;
    QString durationText() const;
    QSize sizeHint() const override;

    static QString durationText(const std::optional<qint64>& durationMs);

Q_SIGNALS:
    void toggleRequested(const QString& chatId, const QString& audioPath);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void activate();

    QString m_chatId;
    std::optional<QString> m_audioPath;
    std::optional<qint64> m_durationMs;
    bool m_playing = false;
};

class ChatBubbleRow : public QWidget {
    Q_OBJECT
public:
    ChatBubbleRow(const ChatMessage& message, ChatFlavor flavor, QWidget* parent = nullptr);

    // Whether this row can show the message by updating itself in place.
    bool canShow(const ChatMessage& message) const;
    void setMessage(const ChatMessage& message);
    void setMaxBubbleWidth(int width);
    void setPlaying(bool playing);

    // The message shown, its text kept only as far as the row shows it (one
    // character past kMaxShownChars).
    const ChatMessage& message() const { return m_message; }
    bool isOnLeft() const { return m_onLeft; }
    ChatBubble* bubble() const { return m_bubble; }
    // The text of the bubble (the message, or the transcript line of a voice message).
    QString shownText() const;
    ChatBubbleText* textView() const { return m_text; }
    ChatBubbleVoiceRow* voiceRow() const { return m_voice; }

    // Longer texts are cut to this many characters, with an ellipsis, on screen
    // only: laying out megabytes of text would hold the window for minutes. The
    // message itself stays whole.
    static constexpr qsizetype kMaxShownChars = 10000;
    static QString cutForScreen(const QString& text);

    static bool isLeftSide(const ChatMessage& message, ChatFlavor flavor);
    // When the message was sent, in local time: the bubble's tooltip.
    static QString timeText(const ChatMessage& message);
    // The transcript line of a voice message; empty when there is nothing to show.
    static QString transcriptText(const ChatMessage& message);

Q_SIGNALS:
    void voiceToggleRequested(const QString& chatId, const QString& audioPath);

protected:
    bool event(QEvent* event) override;

private:
    void applyText();
    void relayout();

    ChatMessage m_message;
    ChatFlavor m_flavor;
    bool m_onLeft;
    int m_maxBubbleWidth = 400;
    ChatBubble* m_bubble = nullptr;
    ChatBubbleText* m_text = nullptr;
    ChatBubbleVoiceRow* m_voice = nullptr;
    QString m_shownText;
};
