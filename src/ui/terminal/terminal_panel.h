#pragma once
// One terminal tab of the window: the read-only terminal view, the agent prompt
// overlay on top of it while asked for, and below it an optional upload tray.
// The window keeps both panels for its whole life and calls write() with every
// piece of output of the stream that feeds the panel, shown or hidden.

#include "ui/terminal/terminal_panel_view.h"

#include <QWidget>

class AgentPromptOverlay;
class QScrollBar;
class UploadTray;

class TerminalPanel : public QWidget {
    Q_OBJECT
public:
    explicit TerminalPanel(TerminalPanelView::Kind kind = TerminalPanelView::Kind::PtyMirror,
                           QWidget* parent = nullptr);

    void write(const QString& text);
    void writeBytes(const QByteArray& bytes);
    // The pseudo-terminal's size, from the session's start and each resize.
    void setGrid(int columns, int rows) { m_view->setGrid(columns, rows); }
    void startSession(int columns, int rows) { m_view->startSession(columns, rows); }

    void setShowAgentPrompt(bool show);
    bool showsAgentPrompt() const;

    // Takes ownership and shows the tray under the terminal; nullptr removes it.
    void setUploadTray(UploadTray* tray);
    UploadTray* uploadTray() const { return m_tray; }

    TerminalPanelView* view() const { return m_view; }
    AgentPromptOverlay* agentPrompt() const { return m_overlay; }

Q_SIGNALS:
    // The overlay was tapped: the window switches to the agent service.
    void switchToAgentRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncScrollBar();
    void syncHorizontalScrollBar();

    QWidget* m_stack = nullptr;
    TerminalPanelView* m_view = nullptr;
    QScrollBar* m_scrollBar = nullptr;
    QScrollBar* m_horizontalScrollBar = nullptr;
    AgentPromptOverlay* m_overlay = nullptr;
    UploadTray* m_tray = nullptr;
    bool m_syncing = false;
};
