#include "ui/terminal_panel.h"

#include "ui/agent_prompt_overlay.h"
#include "ui/terminal_panel_view.h"
#include "ui/theme.h"
#include "ui/upload_tray.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

TerminalPanel::TerminalPanel(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_stack = new QWidget(this);
    m_stack->setAutoFillBackground(true);
    QPalette palette = m_stack->palette();
    palette.setColor(QPalette::Window, Theme::terminalBackground);
    m_stack->setPalette(palette);
    auto* row = new QHBoxLayout(m_stack);
    row->setContentsMargins(6, 4, 0, 4);
    row->setSpacing(0);
    m_view = new TerminalPanelView(m_stack);
    m_scrollBar = new QScrollBar(Qt::Vertical, m_stack);
    m_scrollBar->setAccessibleName(QStringLiteral("终端滚动条"));
    m_scrollBar->setStyleSheet(QStringLiteral("QScrollBar:vertical { background: %1; width: 10px; margin: 0; }"
                                              "QScrollBar::handle:vertical { background: %2; min-height: 24px;"
                                              " border-radius: 4px; margin: 1px; }"
                                              "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                                              "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
                                   .arg(Theme::terminalBackground.name(), QColor(0x4A, 0x4A, 0x4E).name()));
    row->addWidget(m_view, 1);
    row->addWidget(m_scrollBar);
    layout->addWidget(m_stack, 1);

    m_overlay = new AgentPromptOverlay(m_stack);
    m_overlay->hide();
    m_stack->installEventFilter(this);
    connect(m_overlay, &AgentPromptOverlay::activated, this, &TerminalPanel::switchToAgentRequested);

    connect(m_view, &TerminalPanelView::scrollChanged, this, &TerminalPanel::syncScrollBar);
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_syncing)
            m_view->setScrollOffset(m_scrollBar->maximum() - value);
    });
    syncScrollBar();
}

void TerminalPanel::write(const QString& text) { m_view->write(text); }

void TerminalPanel::writeBytes(const QByteArray& bytes) { m_view->writeBytes(bytes); }

void TerminalPanel::setShowAgentPrompt(bool show)
{
    m_overlay->setGeometry(m_stack->rect());
    m_overlay->setVisible(show);
    if (show)
        m_overlay->raise();
}

// isHidden() reads the overlay's own state, so the answer holds while the whole panel is hidden,
// when isVisible() would be false.
bool TerminalPanel::showsAgentPrompt() const { return !m_overlay->isHidden(); }

void TerminalPanel::setUploadTray(UploadTray* tray)
{
    // Without this, passing the current tray again would delete it and then use it.
    if (tray == m_tray)
        return;
    delete m_tray;
    m_tray = tray;
    if (m_tray) {
        m_tray->setParent(this);
        layout()->addWidget(m_tray);
        m_tray->setVisible(!m_tray->rows().isEmpty());
    }
}

bool TerminalPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_stack && event->type() == QEvent::Resize)
        m_overlay->setGeometry(m_stack->rect());
    return QWidget::eventFilter(watched, event);
}

void TerminalPanel::syncScrollBar()
{
    m_syncing = true;
    const int maximum = m_view->maximumScrollOffset();
    // setRange() can clamp the old value and emit valueChanged before the right value is set, so
    // m_syncing must already be true.
    m_scrollBar->setRange(0, maximum);
    m_scrollBar->setPageStep(m_view->rows());
    m_scrollBar->setValue(maximum - m_view->scrollOffset());
    m_syncing = false;
}
