#pragma once
// The message field under a conversation: one line when empty, growing with its
// content to four lines. Enter submits; Shift+Enter starts a new line.

#include <QPlainTextEdit>

class QToolButton;

class ChatBubbleInput : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 4;

    explicit ChatBubbleInput(QWidget* parent = nullptr);

    void setHint(const QString& hint);
    // The paper-plane button beside the field, highlighted while it is enabled.
    static QToolButton* makeSendButton(QWidget* parent);
    int visibleLines() const { return m_lines; }

Q_SIGNALS:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();

    int m_lines = 1;
};
