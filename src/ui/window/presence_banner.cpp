#include "ui/window/presence_banner.h"

#include "ui/widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

const QColor kEngineerGreen{0x4C, 0xAF, 0x50};

// A coloured dot and its text, one party.
QWidget* partyChip(const QString& name, const QString& text, const QColor& color, QWidget* parent)
{
    auto* chip = new QLabel(parent);
    chip->setObjectName(name);
    chip->setTextFormat(Qt::RichText);
    chip->setText(QStringLiteral("<span style='color:%1'>&#9679;</span>&nbsp;%2").arg(color.name(), text));
    chip->setAccessibleName(text);
    chip->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::textPrimary.name()));
    return chip;
}

}  // namespace

PresenceBanner::PresenceBanner(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("presenceBanner"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#presenceBanner { background: #1d3324; border-bottom: 1px solid %1; }")
                      .arg(Theme::divider.name()));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 5, 12, 5);
    layout->setSpacing(18);
    m_engineer = partyChip(QStringLiteral("presenceEngineer"), kEngineerText, kEngineerGreen, this);
    m_agent = partyChip(QStringLiteral("presenceAgent"), kAgentText, Theme::accent, this);
    layout->addWidget(m_engineer);
    layout->addWidget(m_agent);
    layout->addStretch(1);
    // As tall with nobody present as with somebody: the window keeps the room.
    setMinimumHeight(m_engineer->sizeHint().height() + layout->contentsMargins().top()
                     + layout->contentsMargins().bottom());
    setPresence(Presence{});
}

void PresenceBanner::setPresence(const Presence& presence)
{
    m_engineer->setVisible(presence.engineerActive());
    m_agent->setVisible(presence.agentPaired);
    setVisible(presence.remotePartyPresent());
}
