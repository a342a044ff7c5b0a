#include "ui/terminal/terminal_panel.h"

#include "ui/terminal/agent_prompt_overlay.h"
#include "ui/terminal/terminal_panel_view.h"
#include "ui/uploads/upload_tray.h"
#include "ui/widgets/theme.h"

#include <QEvent>
#include <QGridLayout>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

QString scrollBarStyle(Qt::Orientation orientation)
{
    const bool vertical = orientation == Qt::Vertical;
    return QStringLiteral("QScrollBar:%1 { background: %2; %3: 10px; margin: 0; }"
                          "QScrollBar::handle:%1 { background: %4; %5: 24px; border-radius: 4px; margin: 1px; }"
                          "QScrollBar::add-line, QScrollBar::sub-line { %6: 0; }"
                          "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
        .arg(vertical ? QStringLiteral("vertical") : QStringLiteral("horizontal"), Theme::terminalBackground.name(),
             vertical ? QStringLiteral("width") : QStringLiteral("height"), QColor(0x4A, 0x4A, 0x4E).name(),
             vertical ? QStringLiteral("min-height") : QStringLiteral("min-width"),
             vertical ? QStringLiteral("height") : QStringLiteral("width"));
}

}  // namespace

TerminalPanel::TerminalPanel(TerminalPanelView::Kind kind, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_stack = new QWidget(this);
    m_stack->setAutoFillBackground(true);
    QPalette palette = m_stack->palette();
    palette.setColor(QPalette::Window, Theme::terminalBackground);
    m_stack->setPalette(palette);
    auto* grid = new QGridLayout(m_stack);
    grid->setContentsMargins(6, 4, 0, 4);
    grid->setSpacing(0);
    m_view = new TerminalPanelView(kind, m_stack);
    m_scrollBar = new QScrollBar(Qt::Vertical, m_stack);
    m_scrollBar->setAccessibleName(QStringLiteral("终端滚动条"));
    m_scrollBar->setStyleSheet(scrollBarStyle(Qt::Vertical));
    m_horizontalScrollBar = new QScrollBar(Qt::Horizontal, m_stack);
    m_horizontalScrollBar->setStyleSheet(scrollBarStyle(Qt::Horizontal));
    m_horizontalScrollBar->hide();
    grid->addWidget(m_view, 0, 0);
    grid->addWidget(m_scrollBar, 0, 1);
    grid->addWidget(m_horizontalScrollBar, 1, 0);
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 1);
    layout->addWidget(m_stack, 1);

    m_overlay = new AgentPromptOverlay(m_stack);
    m_overlay->hide();
    m_stack->installEventFilter(this);
    connect(m_overlay, &AgentPromptOverlay::activated, this, &TerminalPanel::switchToAgentRequested);

    connect(m_view, &TerminalPanelView::scrollChanged, this, &TerminalPanel::syncScrollBar);
    connect(m_view, &TerminalPanelView::horizontalRangeChanged, this, &TerminalPanel::syncHorizontalScrollBar);
    connect(m_horizontalScrollBar, &QScrollBar::valueChanged, m_view, &TerminalPanelView::setHorizontalOffset);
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

bool TerminalPanel::showsAgentPrompt() const { return !m_overlay->isHidden(); }

void TerminalPanel::setUploadTray(UploadTray* tray)
{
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
    m_scrollBar->setRange(0, maximum);
    m_scrollBar->setPageStep(m_view->rows());
    m_scrollBar->setValue(maximum - m_view->scrollOffset());
    m_syncing = false;
}

// Shown only while the grid is wider than the view at the smallest font.
void TerminalPanel::syncHorizontalScrollBar()
{
    const int maximum = m_view->maximumHorizontalOffset();
    m_horizontalScrollBar->setRange(0, maximum);
    m_horizontalScrollBar->setPageStep(std::max(1, m_view->width()));
    m_horizontalScrollBar->setSingleStep(std::max(1, static_cast<int>(m_view->cellWidth())));
    m_horizontalScrollBar->setValue(m_view->horizontalOffset());
    m_horizontalScrollBar->setVisible(maximum > 0);
}
