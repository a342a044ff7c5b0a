#include "ui/terminal/terminal_panel_accessible.h"

#include "ui/terminal/terminal_panel_view.h"

#include <algorithm>

namespace {

QAccessibleInterface* terminalFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("TerminalPanelView") && object && object->isWidgetType())
        return new TerminalPanelAccessible(static_cast<TerminalPanelView*>(object));
    return nullptr;
}

}  // namespace

TerminalPanelAccessible::TerminalPanelAccessible(TerminalPanelView* view)
    : QAccessibleWidget(view, QAccessible::Terminal)
{}

void TerminalPanelAccessible::installFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(&terminalFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

TerminalPanelView* TerminalPanelAccessible::view() const { return static_cast<TerminalPanelView*>(widget()); }

void* TerminalPanelAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString TerminalPanelAccessible::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Value)
        return view()->visibleText();
    return QAccessibleWidget::text(kind);
}

void TerminalPanelAccessible::selection(int, int* startOffset, int* endOffset) const
{
    *startOffset = 0;
    *endOffset = 0;
}

int TerminalPanelAccessible::selectionCount() const { return 0; }

void TerminalPanelAccessible::addSelection(int, int) {}
void TerminalPanelAccessible::removeSelection(int) {}
void TerminalPanelAccessible::setSelection(int, int, int) {}

int TerminalPanelAccessible::cursorPosition() const
{
    // Offset of the emulator's cursor within the visible text, when it is on screen.
    const TerminalPanelState& state = view()->state();
    const int first = view()->firstVisibleLine();
    const int cursorLine = state.scrollbackSize() + state.cursor().row;
    if (cursorLine < first || cursorLine >= first + state.rows())
        return 0;
    int offset = 0;
    for (int i = first; i < cursorLine; ++i)
        offset += static_cast<int>(state.lineText(i).size()) + 1;
    const TerminalLine cells = state.line(cursorLine);
    for (int col = 0; col < state.cursor().col && col < static_cast<int>(cells.size()); ++col) {
        if (!cells[static_cast<size_t>(col)].isContinuation())
            ++offset;
    }
    return std::min(offset, characterCount());
}

void TerminalPanelAccessible::setCursorPosition(int) {}

QString TerminalPanelAccessible::text(int startOffset, int endOffset) const
{
    const QString all = view()->visibleText();
    startOffset = std::clamp(startOffset, 0, static_cast<int>(all.size()));
    endOffset = std::clamp(endOffset, startOffset, static_cast<int>(all.size()));
    return all.mid(startOffset, endOffset - startOffset);
}

int TerminalPanelAccessible::characterCount() const { return static_cast<int>(view()->visibleText().size()); }

QRect TerminalPanelAccessible::characterRect(int offset) const
{
    const QStringList lines = view()->visibleText().split(QLatin1Char('\n'));
    int row = 0;
    while (row < lines.size() && offset > lines[row].size()) {
        offset -= static_cast<int>(lines[row].size()) + 1;
        ++row;
    }
    const QRect local(static_cast<int>(offset * view()->cellWidth()), row * view()->cellHeight(),
                      static_cast<int>(view()->cellWidth()), view()->cellHeight());
    return QRect(view()->mapToGlobal(local.topLeft()), local.size());
}

int TerminalPanelAccessible::offsetAtPoint(const QPoint& point) const
{
    const QPoint local = view()->mapFromGlobal(point);
    const QStringList lines = view()->visibleText().split(QLatin1Char('\n'));
    const int row = local.y() / std::max(1, view()->cellHeight());
    if (row < 0 || row >= lines.size())
        return -1;
    int offset = 0;
    for (int i = 0; i < row; ++i)
        offset += static_cast<int>(lines[i].size()) + 1;
    const int col = static_cast<int>(local.x() / view()->cellWidth());
    return offset + std::clamp(col, 0, static_cast<int>(lines[row].size()));
}

void TerminalPanelAccessible::scrollToSubstring(int, int) {}

QString TerminalPanelAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    *startOffset = offset;
    *endOffset = offset;
    return {};
}
