#include "ui/chat/chat_bubble.h"

#include "ui/chat/chat_bubble_text.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/theme_icons.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVBoxLayout>

namespace {
constexpr qreal kRadius = 10;
constexpr qreal kSharpRadius = 2;
constexpr int kPaddingX = 12;
constexpr int kPaddingY = 8;
constexpr int kAvatarSize = 28;
constexpr int kTextPixelSize = 13;
constexpr int kMarkerPixelSize = 12;
const QString kStreamingCursor = QStringLiteral("▌");

class Avatar : public QWidget {
public:
    Avatar(ChatFlavor flavor, bool left, QWidget* parent) : QWidget(parent), m_flavor(flavor), m_left(left)
    {
        setFixedSize(kAvatarSize, kAvatarSize);
        if (!left)
            setAccessibleName(QStringLiteral("我"));
        else
            setAccessibleName(flavor == ChatFlavor::Agent ? QStringLiteral("Pelko") : QStringLiteral("IT 工程师"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (!m_left) {
            p.setBrush(Theme::userAvatar);
            p.drawEllipse(box);
            Theme::paintIcon(p, box.adjusted(6, 6, -6, -6), Theme::Icon::Person, Theme::textPrimary);
        } else if (m_flavor == ChatFlavor::Agent) {
            p.setBrush(Theme::agentAvatar);
            p.drawEllipse(box);
            QFont font = Theme::uiFont(11);
            font.setBold(true);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(box, Qt::AlignCenter, QStringLiteral("AI"));
        } else {
            p.setBrush(Theme::engineerAvatar);
            p.drawEllipse(box);
            Theme::paintIcon(p, box.adjusted(5, 5, -5, -5), Theme::Icon::Headset, Theme::textPrimary);
        }
    }

private:
    ChatFlavor m_flavor;
    bool m_left;
};

qreal lineHeightOf(ChatFlavor flavor) { return flavor == ChatFlavor::Human ? 1.55 : 1.5; }

// A proportional line height puts each line's extra leading below it, the last
// line's too, which leaves the text high in its bubble. Half of that leading
// moves from the bottom padding to the top, so that the text sits centred.
QMargins bubblePadding(ChatFlavor flavor, const QFont& font)
{
    const int shift = qRound((lineHeightOf(flavor) - 1) * QFontMetricsF(font).lineSpacing() / 2);
    return QMargins(kPaddingX, kPaddingY + shift, kPaddingX, std::max(0, kPaddingY - shift));
}

}  // namespace

// --- ChatBubble ---------------------------------------------------------------

ChatBubble::ChatBubble(const QColor& fill, bool sharpTopLeft, QWidget* parent)
    : QWidget(parent), m_fill(fill), m_sharpTopLeft(sharpTopLeft)
{}

void ChatBubble::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const qreal tl = m_sharpTopLeft ? kSharpRadius : kRadius;
    const qreal tr = m_sharpTopLeft ? kRadius : kSharpRadius;
    QPainterPath path;
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    path.quadTo(r.right(), r.top(), r.right(), r.top() + tr);
    path.lineTo(r.right(), r.bottom() - kRadius);
    path.quadTo(r.right(), r.bottom(), r.right() - kRadius, r.bottom());
    path.lineTo(r.left() + kRadius, r.bottom());
    path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - kRadius);
    path.lineTo(r.left(), r.top() + tl);
    path.quadTo(r.left(), r.top(), r.left() + tl, r.top());
    p.fillPath(path, m_fill);
}

// --- ChatBubbleVoiceRow -------------------------------------------------------

ChatBubbleVoiceRow::ChatBubbleVoiceRow(QWidget* parent) : QWidget(parent) { setFixedHeight(26); }

QString ChatBubbleVoiceRow::durationText(const std::optional<qint64>& durationMs)
{
    if (!durationMs)
        return QStringLiteral("?″");
    return QString::number(static_cast<double>(*durationMs) / 1000.0, 'f', 1) + QStringLiteral("″");
}

QString ChatBubbleVoiceRow::durationText() const { return durationText(m_durationMs); }

void ChatBubbleVoiceRow::setMessage(const ChatMessage& message)
{
    m_chatId = message.chatId;
    m_audioPath = message.audioPath;
    m_durationMs = message.audioDurationMs;
    setCursor(isClickable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(isClickable() ? Qt::TabFocus : Qt::NoFocus);
    setPlaying(m_playing);
}

void ChatBubbleVoiceRow::setPlaying(bool playing)
{
    m_playing = playing;
    setAccessibleName((playing ? QStringLiteral("暂停语音 ") : QStringLiteral("播放语音 ")) + durationText());
    update();
}

QColor ChatBubbleVoiceRow::iconColor() const { return isClickable() ? Theme::playActive : Theme::playInactive; }

QSize ChatBubbleVoiceRow::sizeHint() const
{
    return QSize(24 + 6 + 18 + 6 + fontMetrics().horizontalAdvance(durationText()) + 4, 26);
}

void ChatBubbleVoiceRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor color = iconColor();
    Theme::paintIcon(p, QRectF(0, 1, 24, 24), m_playing ? Theme::Icon::PauseCircle : Theme::Icon::PlayCircle, color);
    Theme::paintIcon(p, QRectF(30, 4, 18, 18), Theme::Icon::SoundWave, Theme::textPrimary);
    p.setPen(Theme::textPrimary);
    p.setFont(font());
    p.drawText(QRectF(54, 0, width() - 54, height()), Qt::AlignVCenter | Qt::AlignLeft, durationText());
}

void ChatBubbleVoiceRow::activate()
{
    if (m_audioPath)
        Q_EMIT toggleRequested(m_chatId, *m_audioPath);
}

void ChatBubbleVoiceRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        activate();
}

void ChatBubbleVoiceRow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        activate();
    else
        QWidget::keyPressEvent(event);
}

// --- ChatBubbleRow ------------------------------------------------------------

bool ChatBubbleRow::isLeftSide(const ChatMessage& message, ChatFlavor flavor)
{
    return flavor == ChatFlavor::Agent ? message.role == QLatin1String("assistant")
                                       : message.role == QLatin1String("engineer");
}

QString ChatBubbleRow::cutForScreen(const QString& text)
{
    if (text.size() <= kMaxShownChars)
        return text;
    qsizetype end = kMaxShownChars;
    if (text.at(end - 1).isHighSurrogate())
        --end;  // never half a character
    return text.left(end) + QStringLiteral("…");
}

QString ChatBubbleRow::transcriptText(const ChatMessage& message)
{
    if (message.voiceStatus == QLatin1String("pending"))
        return QStringLiteral("识别中…");
    if (message.voiceStatus == QLatin1String("error") && message.content.isEmpty())
        return QStringLiteral("语音识别服务失败");
    return message.content;
}

ChatBubbleRow::ChatBubbleRow(const ChatMessage& message, ChatFlavor flavor, QWidget* parent)
    : QWidget(parent), m_message(message), m_flavor(flavor), m_onLeft(isLeftSide(message, flavor))
{
    QColor fill;
    if (message.isMarker)
        fill = Theme::panelBackground;
    else if (flavor == ChatFlavor::Agent)
        fill = m_onLeft ? Theme::agentBubble : Theme::userBubble;
    else
        fill = m_onLeft ? Theme::engineerBubble : Theme::userBubble;
    m_bubble = new ChatBubble(fill, m_onLeft, this);
    auto* content = new QVBoxLayout(m_bubble);
    content->setContentsMargins(bubblePadding(flavor, Theme::uiFont(kTextPixelSize)));
    content->setSpacing(4);
    content->setSizeConstraint(QLayout::SetMinimumSize);

    const bool voice = flavor == ChatFlavor::Agent && message.isVoiceMessage;
    if (voice) {
        m_voice = new ChatBubbleVoiceRow(m_bubble);
        m_voice->setFont(Theme::uiFont(kTextPixelSize));
        connect(m_voice, &ChatBubbleVoiceRow::toggleRequested, this, &ChatBubbleRow::voiceToggleRequested);
        content->addWidget(m_voice);
    }
    m_text = new ChatBubbleText(m_bubble);
    m_text->setObjectName(QStringLiteral("bubbleText"));
    m_text->setFont(Theme::uiFont(message.isMarker ? kMarkerPixelSize : kTextPixelSize));
    content->addWidget(m_text);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(8);
    if (message.isMarker) {
        // A quiet line of the window's own, centred between the two sides.
        m_bubble->setAccessibleDescription(QStringLiteral("提示"));
        row->addStretch(1);
        row->addWidget(m_bubble, 0, Qt::AlignTop);
        row->addStretch(1);
        setMessage(message);
        return;
    }
    auto* avatar = new Avatar(flavor, m_onLeft, this);
    if (m_onLeft) {
        row->addWidget(avatar, 0, Qt::AlignTop);
        row->addWidget(m_bubble, 0, Qt::AlignTop);
        row->addStretch(1);
    } else {
        row->addStretch(1);
        row->addWidget(m_bubble, 0, Qt::AlignTop);
        row->addWidget(avatar, 0, Qt::AlignTop);
    }
    setMessage(message);
}

bool ChatBubbleRow::canShow(const ChatMessage& message) const
{
    return message.chatId == m_message.chatId && message.role == m_message.role
        && message.isVoiceMessage == m_message.isVoiceMessage && message.isMarker == m_message.isMarker;
}

void ChatBubbleRow::setMessage(const ChatMessage& message)
{
    m_message = message;
    // What is past the cut is never shown: the row does not keep it alive.
    if (m_message.content.size() > kMaxShownChars + 1)
        m_message.content = message.content.left(kMaxShownChars + 1);
    if (m_voice)
        m_voice->setMessage(message);
    applyText();
}

void ChatBubbleRow::setPlaying(bool playing)
{
    if (m_voice && m_voice->isPlaying() != playing)
        m_voice->setPlaying(playing);
}

QString ChatBubbleRow::shownText() const { return m_shownText; }

void ChatBubbleRow::applyText()
{
    QString text;
    QColor color = Theme::textPrimary;
    bool italic = false;
    if (m_voice) {
        text = cutForScreen(transcriptText(m_message));
        if (m_message.voiceStatus == QLatin1String("pending")) {
            color = Theme::textDim;
            italic = true;
        } else if (m_message.voiceStatus == QLatin1String("error")) {
            color = Theme::transcriptError;
        } else {
            color = Theme::transcriptText;
        }
    } else if (m_message.isMarker) {
        text = m_message.content;
        color = Theme::textDim;
    } else {
        text = cutForScreen(m_message.content);
        if (m_message.isStreaming)
            text += kStreamingCursor;
    }
    if (text == m_shownText && m_text->color() == color && m_text->isItalic() == italic && !text.isEmpty())
        return;
    m_shownText = text;
    m_text->setText(text, color, italic, lineHeightOf(m_flavor));
    m_text->setVisible(!text.isEmpty());
    m_bubble->setAccessibleName(m_voice ? m_voice->accessibleName() + QLatin1Char(' ') + text : text);
    relayout();
}

void ChatBubbleRow::setMaxBubbleWidth(int width)
{
    width = std::max(80, width);
    if (width == m_maxBubbleWidth)
        return;
    m_maxBubbleWidth = width;
    relayout();
}

void ChatBubbleRow::relayout()
{
    // The bubble grows with its text up to the maximum width, then wraps; its
    // height is the text's at the width it gets, whatever changed: the text, a
    // streamed piece, the window's width, the font.
    const int maxText = m_maxBubbleWidth - 2 * kPaddingX;
    int wanted = m_text->naturalWidth();
    if (m_voice)
        wanted = std::max(wanted, m_voice->sizeHint().width());
    const int textWidth = std::clamp(wanted, 16, std::max(16, maxText));
    m_text->setFixedSize(textWidth, m_shownText.isEmpty() ? 0 : m_text->heightForWidth(textWidth));
    m_bubble->setFixedWidth(textWidth + 2 * kPaddingX);
    m_bubble->updateGeometry();
}

QString ChatBubbleRow::timeText(const ChatMessage& message)
{
    if (!message.timestamp.isValid())
        return {};
    return message.timestamp.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The time is worked out when the tooltip is asked for, not for every row and
// streamed piece: a local time costs a zone lookup.
bool ChatBubbleRow::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString time = timeText(m_message);
        if (!time.isEmpty() && m_bubble->geometry().contains(help->pos())) {
            QToolTip::showText(help->globalPos(), time, this);
            return true;
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}
