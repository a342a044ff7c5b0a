#include "ui/chat/chat_bubble_text.h"

#include "ui/widgets/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextOption>
#include <cmath>

ChatBubbleText::ChatBubbleText(QWidget* parent) : QWidget(parent), m_cursor(&m_document)
{
    m_document.setDocumentMargin(0);
    m_document.setUndoRedoEnabled(false);
    QTextOption option = m_document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_document.setDefaultTextOption(option);
    m_document.setDefaultFont(font());
    setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ChatBubbleText::setText(const QString& text, const QColor& color, bool italic, qreal lineHeight)
{
    m_text = text;
    m_color = color;
    m_italic = italic;
    m_lineHeight = lineHeight;
    m_document.clear();
    m_document.setDefaultFont(font());
    QTextCursor writer(&m_document);
    QTextBlockFormat block;
    block.setLineHeight(lineHeight * 100, QTextBlockFormat::ProportionalHeight);
    writer.setBlockFormat(block);
    QTextCharFormat chars;
    chars.setForeground(color);
    chars.setFontItalic(italic);
    writer.setBlockCharFormat(chars);
    // insertText turns line breaks into new blocks, which take the format above.
    QString plain = text;
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    writer.insertText(plain, chars);
    m_cursor = QTextCursor(&m_document);
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ChatBubbleText::layOutAt(int width) const
{
    if (!qFuzzyCompare(m_document.textWidth(), static_cast<qreal>(width)))
        m_document.setTextWidth(width);
}

int ChatBubbleText::naturalWidth() const
{
    if (m_text.isEmpty())
        return 0;
    const qreal before = m_document.textWidth();
    m_document.setTextWidth(-1);
    const qreal ideal = m_document.idealWidth();
    m_document.setTextWidth(before);
    // One pixel over the fractional width, so the widest line never wraps.
    return static_cast<int>(std::ceil(ideal)) + 1;
}

int ChatBubbleText::heightForWidth(int width) const
{
    if (m_text.isEmpty())
        return 0;
    layOutAt(std::max(1, width));
    return static_cast<int>(std::ceil(m_document.size().height()));
}

QSize ChatBubbleText::sizeHint() const
{
    const int width = naturalWidth();
    return QSize(width, heightForWidth(width));
}

QSize ChatBubbleText::minimumSizeHint() const { return QSize(16, m_text.isEmpty() ? 0 : fontMetrics().height()); }

QString ChatBubbleText::selectedText() const
{
    QString text = m_cursor.selectedText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

void ChatBubbleText::selectAll()
{
    m_cursor.select(QTextCursor::Document);
    update();
}

void ChatBubbleText::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOutAt(width());
}

void ChatBubbleText::paintEvent(QPaintEvent*)
{
    layOutAt(width());
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, m_color);
    if (m_cursor.hasSelection()) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = m_cursor;
        selection.format.setBackground(palette().brush(QPalette::Highlight));
        selection.format.setForeground(palette().brush(QPalette::HighlightedText));
        context.selections.append(selection);
    }
    context.clip = rect();
    m_document.documentLayout()->draw(&painter, context);
}

int ChatBubbleText::positionAt(const QPoint& point) const
{
    layOutAt(width());
    const int position = m_document.documentLayout()->hitTest(point, Qt::FuzzyHit);
    return std::max(0, position);
}

void ChatBubbleText::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int position = positionAt(event->position().toPoint());
    if (event->modifiers() & Qt::ShiftModifier)
        m_cursor.setPosition(position, QTextCursor::KeepAnchor);
    else
        m_cursor.setPosition(position);
    m_selecting = true;
    update();
}

void ChatBubbleText::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_selecting)
        return;
    m_cursor.setPosition(positionAt(event->position().toPoint()), QTextCursor::KeepAnchor);
    update();
}

void ChatBubbleText::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_selecting) {
        m_selecting = false;
        QClipboard* clipboard = QApplication::clipboard();
        if (m_cursor.hasSelection() && clipboard->supportsSelection())
            clipboard->setText(selectedText(), QClipboard::Selection);
    }
}

void ChatBubbleText::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_cursor.setPosition(positionAt(event->position().toPoint()));
    m_cursor.select(QTextCursor::WordUnderCursor);
    update();
}

void ChatBubbleText::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    struct Move {
        QKeySequence::StandardKey key;
        QTextCursor::MoveOperation operation;
    };
    static const Move moves[] = {
        {QKeySequence::SelectNextChar, QTextCursor::NextCharacter},
        {QKeySequence::SelectPreviousChar, QTextCursor::PreviousCharacter},
        {QKeySequence::SelectNextWord, QTextCursor::NextWord},
        {QKeySequence::SelectPreviousWord, QTextCursor::PreviousWord},
        {QKeySequence::SelectNextLine, QTextCursor::Down},
        {QKeySequence::SelectPreviousLine, QTextCursor::Up},
        {QKeySequence::SelectStartOfLine, QTextCursor::StartOfLine},
        {QKeySequence::SelectEndOfLine, QTextCursor::EndOfLine},
        {QKeySequence::SelectStartOfDocument, QTextCursor::Start},
        {QKeySequence::SelectEndOfDocument, QTextCursor::End},
    };
    for (const Move& move : moves) {
        if (event->matches(move.key)) {
            layOutAt(width());
            m_cursor.movePosition(move.operation, QTextCursor::KeepAnchor);
            update();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void ChatBubbleText::copySelection() const
{
    if (m_cursor.hasSelection())
        QApplication::clipboard()->setText(selectedText());
}

void ChatBubbleText::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("复制"), this, [this] { copySelection(); });
    copy->setEnabled(m_cursor.hasSelection());
    menu.addAction(QStringLiteral("全选"), this, [this] { selectAll(); });
    menu.exec(event->globalPos());
}

void ChatBubbleText::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_document.setDefaultFont(font());
        updateGeometry();
    }
}
