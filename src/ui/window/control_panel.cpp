#include "ui/window/control_panel.h"

#include "ui/widgets/access_code_copy_button.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/theme_icons.h"
#include "ui/window/main_screen_controller.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

// A filled circle seven pixels across that carries a state by its colour.
class StatusDot : public QWidget {
public:
    static constexpr int kSize = 7;
    explicit StatusDot(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(kSize, kSize); }
    void setColor(const QColor& color)
    {
        if (color != m_color) {
            m_color = color;
            update();
        }
    }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(rect());
    }

private:
    QColor m_color = Theme::textDim;
};

namespace {

const QColor kOrange{0xFF, 0x98, 0x00};
const QColor kBlue{0x42, 0x8B, 0xF5};
const QColor kGreen{0x4C, 0xAF, 0x50};
const QColor kGrey{0x80, 0x80, 0x80};

QColor engineerDotColor(SessionState state)
{
    switch (state) {
    case SessionState::connecting: return kOrange;
    case SessionState::registered: return kBlue;
    case SessionState::active: return kGreen;
    default: return kGrey;
    }
}

QString dangerStyle()
{
    return QStringLiteral(
               "QPushButton { background: %1; color: white; border: none; border-radius: 6px; padding: 8px; }")
        .arg(Theme::danger.name());
}

QString primaryStyle()
{
    return QStringLiteral(
               "QPushButton { background: %1; color: white; border: none; border-radius: 6px; padding: 8px; }"
               "QPushButton:disabled { background: #3a3a3e; color: #8c8c8c; }")
        .arg(Theme::primary.name());
}

QString outlinedStyle()
{
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid #4a4a4f;"
                          " border-radius: 6px; padding: 7px; }"
                          "QPushButton:disabled { color: #5a5a5f; border-color: #333336; }")
        .arg(Theme::textPrimary.name());
}

QString fieldStyle()
{
    return QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid #444448; border-radius: 4px;"
                          " padding: 4px 6px; } QLineEdit:focus { border-color: %3; }")
        .arg(Theme::inputBackground.name(), Theme::textPrimary.name(), Theme::accent.name());
}

QLabel* dimLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::textDim.name()));
    return label;
}

QWidget* statusRow(StatusDot*& dot, QLabel*& text, const QString& name, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    text = new QLabel(row);
    // Statuses carry text from outside (an agent's name, a server's words):
    // never markup.
    text->setTextFormat(Qt::PlainText);
    text->setObjectName(name);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The dot stands centred on the first line of a status that may wrap.
    auto* holder = new QWidget(row);
    text->ensurePolished();
    holder->setFixedSize(StatusDot::kSize, text->fontMetrics().height());
    dot = new StatusDot(holder);
    dot->setObjectName(name + QStringLiteral("Dot"));
    dot->move(0, (holder->height() - StatusDot::kSize) / 2);
    layout->addWidget(holder, 0, Qt::AlignTop | Qt::AlignLeft);
    layout->addWidget(text, 1);
    return row;
}

// "日志: " and a path, on one line cut with an ellipsis.
void showLogLine(QLabel* label, const QString& path)
{
    label->setVisible(!path.isEmpty());
    const QString text = QStringLiteral("日志: ") + path;
    label->setToolTip(text);
    label->setAccessibleName(text);
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, ControlPanel::kWidth - 40));
}

// Puts the controller's text into a settings field the user is not editing.
// setText leaves the cursor at the end, which scrolls a long URL or folder so
// that only its tail shows; the start says more ("https://host...").
void showFromStart(QLineEdit* field, const QString& text)
{
    if (field->hasFocus() || field->text() == text)
        return;
    field->setText(text);
    field->setCursorPosition(0);
}

// A field's hint as a label over it, shown until something is typed. Qt hides a
// centred placeholder while the field has focus, and the agent code field takes
// the focus as soon as its tab opens: the user would see an empty box.
QLabel* showHintWhileEmpty(QLineEdit* field, const QString& hint)
{
    auto* label = new QLabel(hint, field);
    label->setObjectName(field->objectName() + QStringLiteral("Hint"));
    label->setAlignment(Qt::AlignCenter);
    label->setFont(Theme::uiFont(15));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(Theme::textDim.name()));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(field);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
    field->setAccessibleDescription(hint);
    QObject::connect(field, &QLineEdit::textChanged, label,
                     [label](const QString& text) { label->setVisible(text.isEmpty()); });
    return label;
}

// Fusion draws a check box's outline a shade darker than the window, which on
// the dark theme hides the box; a lighter window shade for the box alone brings
// the outline back, and the tick takes the accent colour.
void makeBoxVisible(QCheckBox* box)
{
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, QColor(0x9A, 0x9A, 0xA0));
    palette.setColor(QPalette::Base, Theme::inputBackground);
    palette.setColor(QPalette::Text, Theme::accent);
    box->setPalette(palette);
}

void setButton(QPushButton* button, const QString& text, Theme::Icon icon, const QString& style)
{
    if (button->text() != text)
        button->setText(text);
    button->setIcon(Theme::makeIcon(icon, Qt::white, 16));
    button->setAccessibleName(text);
    if (button->styleSheet() != style)
        button->setStyleSheet(style);
}

// A scrolling frame around `content`, without a stop of its own in the keyboard
// focus chain.
QScrollArea* scrollingFrame(QWidget* content, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return scroll;
}

// The column of one service section, its parts evenly spaced.
QVBoxLayout* sectionLayout(QWidget* section)
{
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    return layout;
}

// The card that shows a code under its small label.
QWidget* codeCard(const QString& label, QWidget* code, QWidget* parent)
{
    auto* card = new QWidget(parent);
    card->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px;").arg(Theme::panelBackground.name()));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->addWidget(dimLabel(label, card));
    cardLayout->addWidget(code);
    return card;
}

}  // namespace

ControlPanel::ControlPanel(MainScreenController& controller, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_engineer(controller.engineer()), m_agent(controller.agent())
{
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    layout->addWidget(buildHeader());

    m_sections = new QStackedWidget(this);
    m_sections->addWidget(buildEngineerSection());
    m_sections->addWidget(buildAgentSection());
    m_sectionScroll = scrollingFrame(m_sections, this);
    layout->addWidget(m_sectionScroll, 1);

    // In a short window the settings scroll, not the section above them, whose
    // status line and buttons stay whole.
    m_settings = buildSettings();
    m_settingsScroll = scrollingFrame(m_settings, this);
    m_settingsScroll->verticalScrollBar()->setAccessibleName(QStringLiteral("高级设置"));
    layout->addWidget(m_settingsScroll);
    m_settingsButton = new QPushButton(this);
    m_settingsButton->setObjectName(QStringLiteral("settingsButton"));
    m_settingsButton->setStyleSheet(outlinedStyle());
    connect(m_settingsButton, &QPushButton::clicked, this,
            [this] { m_controller.setSettingsOpen(!m_controller.settingsOpen()); });
    layout->addWidget(m_settingsButton);
    refresh();
}

QWidget* ControlPanel::buildHeader()
{
    auto* header = new QWidget(this);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* logo = new QLabel(header);
    logo->setPixmap(Theme::scaledImage(QStringLiteral(":/images/logo-new.png"), 48, devicePixelRatioF()));
    logo->setFixedSize(48, 48);
    logo->setAccessibleName(QStringLiteral("Vantrel"));
    auto* titles = new QVBoxLayout;
    auto* title = new QLabel(QStringLiteral("Vantrel"), header);
    title->setStyleSheet(QStringLiteral("color: %1; font-weight: bold; font-size: 20px;").arg(Theme::accent.name()));
    auto* subtitle = dimLabel(QStringLiteral("Corvasse"), header);
    subtitle->setStyleSheet(subtitle->styleSheet() + QStringLiteral(" font-size: 12px;"));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    layout->addWidget(logo);
    layout->addLayout(titles, 1);
    return header;
}

QWidget* ControlPanel::buildEngineerSection()
{
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("engineerSection"));
    QVBoxLayout* layout = sectionLayout(section);
    m_accessCode = new QLabel;
    m_accessCode->setObjectName(QStringLiteral("accessCode"));
    QFont codeFont = Theme::monospaceFont(30);
    codeFont.setBold(true);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    m_accessCode->setFont(codeFont);
    m_accessCode->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::accent.name()));
    m_accessCode->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* codeRow = new QWidget;
    auto* codeRowLayout = new QHBoxLayout(codeRow);
    codeRowLayout->setContentsMargins(0, 0, 0, 0);
    m_copyCode = new AccessCodeCopyButton(codeRow);
    codeRowLayout->addWidget(m_accessCode, 1);
    codeRowLayout->addWidget(m_copyCode);
    layout->addWidget(codeCard(QStringLiteral("访问码"), codeRow, section));

    m_humanPrimary = new QPushButton(section);
    m_humanPrimary->setObjectName(QStringLiteral("humanPrimaryButton"));
    connect(m_humanPrimary, &QPushButton::clicked, this, [this] {
        // While connecting the button cancels, as the agent's does: a backend
        // that never answers must not hold the section.
        const SessionState state = m_engineer.state();
        if (state == SessionState::registered || state == SessionState::active || state == SessionState::connecting)
            m_engineer.disconnect();
        else
            m_controller.connectHuman();
    });
    layout->addWidget(m_humanPrimary);

    m_regenerate = new QPushButton(section);
    m_regenerate->setObjectName(QStringLiteral("regenerateButton"));
    setButton(m_regenerate, QStringLiteral("重新生成"), Theme::Icon::Refresh, outlinedStyle());
    connect(m_regenerate, &QPushButton::clicked, this, [this] { m_engineer.regenerateCode(); });
    layout->addWidget(m_regenerate);

    layout->addWidget(statusRow(m_humanDot, m_humanStatus, QStringLiteral("humanStatus"), section));
    m_humanLog = dimLabel(QString(), section);
    m_humanLog->setObjectName(QStringLiteral("humanLog"));
    layout->addWidget(m_humanLog);
    layout->addStretch(1);
    return section;
}

QWidget* ControlPanel::buildAgentSection()
{
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("agentSection"));
    QVBoxLayout* layout = sectionLayout(section);
    m_agentCode = new QLineEdit;
    m_agentCode->setObjectName(QStringLiteral("agentCodeField"));
    m_agentCode->setAccessibleName(QStringLiteral("Pelko访问码"));
    showHintWhileEmpty(m_agentCode, QStringLiteral("输入Pelko访问码"));
    m_agentCode->setAlignment(Qt::AlignCenter);
    m_agentCode->setMaxLength(8);
    m_agentCode->setInputMethodHints(Qt::ImhDigitsOnly);
    QFont codeFont = Theme::monospaceFont(22);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    m_agentCode->setFont(codeFont);
    m_agentCode->setStyleSheet(fieldStyle() + QStringLiteral("QLineEdit { color: %1; }").arg(Theme::accent.name()));
    connect(m_agentCode, &QLineEdit::textChanged, this, [this](const QString& text) { m_agent.setCodeField(text); });
    // Enter in the field with a whole code connects, as "连接" does.
    connect(m_agentCode, &QLineEdit::returnPressed, this, [this] {
        if (m_agent.codeAcceptable() && m_agent.tunnelState() == TunnelState::disconnected && !m_agent.connecting())
            m_agentButton->click();
    });
    layout->addWidget(codeCard(QStringLiteral("Pelko访问码"), m_agentCode, section));

    m_agentButton = new QPushButton(section);
    m_agentButton->setObjectName(QStringLiteral("agentButton"));
    connect(m_agentButton, &QPushButton::clicked, this, [this] {
        // While connecting the button cancels: a backend that never pairs must
        // not hold the section.
        if (m_agent.tunnelState() == TunnelState::paired || m_agent.connecting())
            m_agent.disconnect();
        else
            m_controller.connectAgent();
    });
    layout->addWidget(m_agentButton);
    layout->addWidget(statusRow(m_agentDot, m_agentStatus, QStringLiteral("agentStatus"), section));
    m_agentLog = dimLabel(QString(), section);
    m_agentLog->setObjectName(QStringLiteral("agentLog"));
    layout->addWidget(m_agentLog);
    layout->addStretch(1);
    return section;
}

QWidget* ControlPanel::buildSettings()
{
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("settingsPanel"));
    box->setStyleSheet(QStringLiteral("#settingsPanel { border: 1px solid #3a3a3e; border-radius: 8px; }"));
    auto* layout = new QVBoxLayout(box);
    auto* heading = new QLabel(QStringLiteral("高级设置"), box);
    heading->setStyleSheet(QStringLiteral("font-weight: bold;"));
    layout->addWidget(heading);

    m_adminMode = new QCheckBox(QStringLiteral("启用系统管理员"), box);
    m_adminMode->setObjectName(QStringLiteral("adminModeCheck"));
    connect(m_adminMode, &QCheckBox::toggled, this, [this](bool on) { m_engineer.setAdminMode(on); });
    m_trzsz = new QCheckBox(QStringLiteral("启用 trzsz"), box);
    m_trzsz->setObjectName(QStringLiteral("trzszCheck"));
    connect(m_trzsz, &QCheckBox::toggled, this, [this](bool on) { m_controller.setTrzszEnabled(on); });
    m_allowUpload = new QCheckBox(QStringLiteral("允许文件上载"), box);
    m_allowUpload->setObjectName(QStringLiteral("allowUploadCheck"));
    connect(m_allowUpload, &QCheckBox::toggled, this, [this](bool on) { m_engineer.setAllowUpload(on); });
    for (QCheckBox* box : {m_adminMode, m_trzsz, m_allowUpload}) {
        makeBoxVisible(box);
        layout->addWidget(box);
    }

    m_uploadRootLabel = new QLabel(QStringLiteral("上载目录:"), box);
    m_uploadRootLabel->setObjectName(QStringLiteral("uploadRootLabel"));
    m_uploadRoot = new QLineEdit(box);
    m_uploadRoot->setObjectName(QStringLiteral("uploadRootField"));
    m_uploadRoot->setPlaceholderText(QStringLiteral("C:\\Users\\xxx\\Downloads"));
    m_uploadRoot->setAccessibleName(QStringLiteral("上载目录:"));
    m_uploadRoot->setFont(Theme::monospaceFont(12));
    m_uploadRoot->setStyleSheet(fieldStyle());
    connect(m_uploadRoot, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_engineer.setUploadRootField(text); });
    connect(m_uploadRoot, &QLineEdit::returnPressed, this,
            [this] { m_engineer.submitUploadRoot(m_uploadRoot->text()); });
    // Hidden with uploads, the folder row keeps its room: the settings box sits
    // on the footer, so a shorter box would move the check box just clicked
    // (and the ones above it) down from under the pointer.
    for (QWidget* row : {static_cast<QWidget*>(m_uploadRootLabel), static_cast<QWidget*>(m_uploadRoot)}) {
        QSizePolicy policy = row->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        row->setSizePolicy(policy);
    }
    layout->addWidget(m_uploadRootLabel);
    layout->addWidget(m_uploadRoot);

    m_askBeforeJoin = new QCheckBox(QStringLiteral("加入前询问我"), box);
    m_askBeforeJoin->setObjectName(QStringLiteral("askBeforeJoinCheck"));
    makeBoxVisible(m_askBeforeJoin);
    connect(m_askBeforeJoin, &QCheckBox::toggled, this, [this](bool on) { m_engineer.setAskBeforeJoin(on); });
    layout->addWidget(m_askBeforeJoin);

    m_askBeforeAgentActs = new QCheckBox(QStringLiteral("Pelko操作前询问我"), box);
    m_askBeforeAgentActs->setObjectName(QStringLiteral("askBeforeAgentActsCheck"));
    makeBoxVisible(m_askBeforeAgentActs);
    connect(m_askBeforeAgentActs, &QCheckBox::toggled, this, [this](bool on) { m_agent.setAskBeforeActs(on); });
    layout->addWidget(m_askBeforeAgentActs);

    layout->addWidget(new QLabel(QStringLiteral("后端服务 URL:"), box));
    m_backendUrl = new QLineEdit(box);
    m_backendUrl->setObjectName(QStringLiteral("backendUrlField"));
    m_backendUrl->setPlaceholderText(QStringLiteral("https://example.invalid/path/"));
    m_backendUrl->setAccessibleName(QStringLiteral("后端服务 URL:"));
    m_backendUrl->setFont(Theme::monospaceFont(12));
    m_backendUrl->setStyleSheet(fieldStyle());
    connect(m_backendUrl, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_controller.setBackendUrlField(text); });
    layout->addWidget(m_backendUrl);

    auto* records = new QPushButton(QStringLiteral("会话记录"), box);
    records->setObjectName(QStringLiteral("sessionRecordsButton"));
    records->setStyleSheet(outlinedStyle());
    connect(records, &QPushButton::clicked, this, &ControlPanel::sessionRecordsRequested);
    layout->addWidget(records);
    return box;
}

void ControlPanel::refresh()
{
    const int section = m_controller.selectedTab() <= MainScreenController::HumanTerminalTab ? 0 : 1;
    if (section != m_sections->currentIndex())
        showSection(section);
    refreshEngineer();
    refreshAgent();
    refreshSettings();
    keepSectionWhole();
}

// The sections never scroll: their height follows their content (a status may
// wrap), and the settings below take what is left. The stack is as tall as its
// taller section, whichever is shown.
void ControlPanel::keepSectionWhole()
{
    const QMargins margins = layout()->contentsMargins();
    const int width = kWidth - margins.left() - margins.right();
    const int height = m_sections->hasHeightForWidth() ? m_sections->heightForWidth(width) : -1;
    m_sectionScroll->setMinimumHeight(height > 0 ? height : m_sections->minimumSizeHint().height());
}

QWidget* ControlPanel::nextControl() const
{
    QWidget* next = nullptr;
    if (m_sections->currentIndex() == 0) {
        const SessionState state = m_engineer.state();
        if (state != SessionState::registered && state != SessionState::active)
            next = m_humanPrimary;
    } else if (m_agent.tunnelState() != TunnelState::paired && !m_agent.connecting()) {
        next = m_agent.codeAcceptable() ? static_cast<QWidget*>(m_agentButton) : m_agentCode;
    }
    return next && next->isEnabled() ? next : nullptr;
}

// Cross-fades from one section to the other.
void ControlPanel::showSection(int index)
{
    m_sections->setCurrentIndex(index);
    auto* effect = new QGraphicsOpacityEffect(m_sections->currentWidget());
    m_sections->currentWidget()->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(kFadeMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    QWidget* shown = m_sections->currentWidget();
    connect(fade, &QPropertyAnimation::finished, shown, [shown] { shown->setGraphicsEffect(nullptr); });
    fade->start();
}

void ControlPanel::refreshEngineer()
{
    const SessionState state = m_engineer.state();
    const bool linked = state == SessionState::registered || state == SessionState::active;
    m_accessCode->setText(m_engineer.accessCodeText());
    m_accessCode->setAccessibleName(QStringLiteral("访问码 ") + m_engineer.accessCodeText());
    m_copyCode->setCode(m_engineer.accessCodeText());
    if (linked)
        setButton(m_humanPrimary, QStringLiteral("断开连接"), Theme::Icon::LinkOff, dangerStyle());
    else if (state == SessionState::connecting)
        setButton(m_humanPrimary, QStringLiteral("连接中… 点击取消"), Theme::Icon::Hourglass, primaryStyle());
    else
        setButton(m_humanPrimary, QStringLiteral("连接"), Theme::Icon::Link, primaryStyle());
    const bool usable = !m_engineer.startupFailed();
    m_humanPrimary->setEnabled(usable);
    m_regenerate->setEnabled(usable && !linked);
    m_humanDot->setColor(engineerDotColor(state));
    m_humanStatus->setText(m_engineer.status());
    m_humanStatus->setAccessibleName(m_engineer.status());
    showLogLine(m_humanLog, m_engineer.logPath());
}

void ControlPanel::refreshAgent()
{
    const bool paired = m_agent.tunnelState() == TunnelState::paired;
    const bool connecting = m_agent.connecting();
    if (m_agentCode->text() != m_agent.codeField())
        m_agentCode->setText(m_agent.codeField());
    m_agentCode->setEnabled(!paired && !connecting && !m_agent.startupFailed());
    if (paired) {
        setButton(m_agentButton, QStringLiteral("断开连接"), Theme::Icon::LinkOff, dangerStyle());
        m_agentButton->setEnabled(true);
    } else if (connecting) {
        setButton(m_agentButton, QStringLiteral("连接中… 点击取消"), Theme::Icon::Hourglass, primaryStyle());
        m_agentButton->setEnabled(true);
    } else {
        setButton(m_agentButton, QStringLiteral("连接"), Theme::Icon::Link, primaryStyle());
        m_agentButton->setEnabled(m_agent.codeAcceptable());
    }
    m_agentDot->setColor(paired ? Theme::accent : kGrey);
    m_agentStatus->setText(m_agent.status());
    m_agentStatus->setAccessibleName(m_agent.status());
    showLogLine(m_agentLog, m_agent.logPath().value_or(QString()));
}

void ControlPanel::refreshSettings()
{
    const bool open = m_controller.settingsOpen();
    m_settingsScroll->setVisible(open);
    const QString label = open ? QStringLiteral("隐藏设置") : QStringLiteral("高级设置");
    m_settingsButton->setText(label);
    m_settingsButton->setAccessibleName(label);
    m_settingsButton->setIcon(
        Theme::makeIcon(open ? Theme::Icon::ExpandLess : Theme::Icon::Settings, Theme::textPrimary, 16));

    const QSignalBlocker blockAdmin(m_adminMode), blockTrzsz(m_trzsz), blockUpload(m_allowUpload),
        blockAsk(m_askBeforeJoin), blockAskAgent(m_askBeforeAgentActs);
    m_adminMode->setChecked(m_engineer.adminMode());
    m_askBeforeJoin->setChecked(m_engineer.askBeforeJoin());
    m_askBeforeAgentActs->setChecked(m_agent.askBeforeActs());
    m_trzsz->setChecked(m_controller.trzszEnabled());
    m_allowUpload->setChecked(m_engineer.allowUpload());
    m_uploadRootLabel->setVisible(m_engineer.allowUpload());
    m_uploadRoot->setVisible(m_engineer.allowUpload());
    showFromStart(m_uploadRoot, m_engineer.uploadRootField());
    showFromStart(m_backendUrl, m_controller.backendUrlField());
}
