#include "ui/chat/chat_bubble_input.h"

#include "ui/widgets/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>

#include "ui/widgets/theme_icons.h"

ChatBubbleInput::ChatBubbleInput(QWidget* parent) : QPlainTextEdit(parent)
{
    setFont(Theme::uiFont(13));
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 6px; padding: 2px 4px; }"
                                 "QPlainTextEdit:focus { border-color: %2; }")
                      .arg(Theme::divider.name(), Theme::accent.name()));
    connect(document(), &QTextDocument::contentsChanged, this, &ChatBubbleInput::fitHeight);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &ChatBubbleInput::fitHeight);
    fitHeight();
}

void ChatBubbleInput::setHint(const QString& hint)
{
    setPlaceholderText(hint);
    setAccessibleName(hint);
}

void ChatBubbleInput::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        Q_EMIT submitted();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ChatBubbleInput::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

void ChatBubbleInput::fitHeight()
{
    // Visual lines after wrapping, so a long single line grows the field too.
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        lines += layout && layout->lineCount() > 0 ? layout->lineCount() : 1;
    }
    m_lines = std::clamp(lines, 1, kMaxLines);
    const int lineHeight = fontMetrics().lineSpacing();
    const int frame = 2 * frameWidth() + static_cast<int>(document()->documentMargin() * 2) + 6;
    const int height = m_lines * lineHeight + frame;
    if (height != this->height())
        setFixedHeight(height);
}

QToolButton* ChatBubbleInput::makeSendButton(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("sendButton"));
    button->setIcon(Theme::makeIcon(Theme::Icon::Send, Qt::white, 18));
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(34, 32);
    button->setToolTip(QStringLiteral("发送"));
    button->setAccessibleName(QStringLiteral("发送"));
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 6px; }"
                                         "QToolButton:hover { background: %2; }"
                                         "QToolButton:disabled { background: %3; }")
                              .arg(Theme::primary.name(), Theme::primary.lighter(115).name(), Theme::divider.name()));
    return button;
}
