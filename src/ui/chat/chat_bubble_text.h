#pragma once
// The selectable text of one chat bubble. It lays its text out itself, so its
// height is exactly that of the text at whatever width the bubble gives it, and a
// run with no break opportunity (a token, a path) breaks where the line ends.
// Owned by its ChatBubbleRow.
// Thread: the GUI thread.

#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>

class ChatBubbleText : public QWidget {
    Q_OBJECT
public:
    explicit ChatBubbleText(QWidget* parent = nullptr);

    // Plain text; line breaks are kept. `lineHeight` is a factor of the font's line spacing.
    void setText(const QString& text, const QColor& color, bool italic, qreal lineHeight);
    QString text() const { return m_text; }
    bool isItalic() const { return m_italic; }
    QColor color() const { return m_color; }

    // The width of the widest line when nothing wraps.
    int naturalWidth() const;
    // The height of the laid-out text at `width`.
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QString selectedText() const;
    void selectAll();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int positionAt(const QPoint& point) const;
    void copySelection() const;
    void layOutAt(int width) const;

    mutable QTextDocument m_document;
    QTextCursor m_cursor;
    QString m_text;
    QColor m_color;
    bool m_italic = false;
    qreal m_lineHeight = 1.0;
    bool m_selecting = false;
};
