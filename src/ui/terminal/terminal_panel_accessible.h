#pragma once
// What screen readers see of a terminal view: a terminal whose text is the lines
// on screen, with the cursor position, read through Qt's accessibility interface.

#include <QAccessibleWidget>

class TerminalPanelView;

class TerminalPanelAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TerminalPanelAccessible(TerminalPanelView* view);

    // Registers the factory that gives every TerminalPanelView this interface.
    static void installFactory();

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text kind) const override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    TerminalPanelView* view() const;
};
