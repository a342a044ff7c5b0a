#include "ui/playback/session_player.h"

#include "services/audit/asciicast_writer.h"
#include "ui/playback/session_replay.h"
#include "ui/terminal/terminal_panel.h"
#include "ui/widgets/theme.h"

#include <QButtonGroup>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSaveFile>
#include <QSlider>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

QString clockText(qint64 ms)
{
    const qint64 seconds = ms / 1000;
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString buttonStyle()
{
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid #4a4a4f;"
                          " border-radius: 6px; padding: 5px 10px; }"
                          "QPushButton:checked { background: %2; border-color: %2; color: white; }")
        .arg(Theme::textPrimary.name(), Theme::primary.name());
}

}  // namespace

SessionPlayer::SessionPlayer(AuditSessionIndex index, const QString& title, QWidget* parent) : QWidget(parent)
{
    const bool lines = index.replay == AuditReplayKind::AgentMonitor;
    std::vector<AuditTimelineEntry> entries = index.timeline;
    const int dropped = index.timelineDropped;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* back = new QPushButton(QStringLiteral("返回列表"), this);
    back->setObjectName(QStringLiteral("backToListButton"));
    back->setStyleSheet(buttonStyle());
    connect(back, &QPushButton::clicked, this, &SessionPlayer::backRequested);
    auto* heading = new QLabel(title, this);
    heading->setStyleSheet(QStringLiteral("font-weight: bold; color: %1;").arg(Theme::textPrimary.name()));
    header->addWidget(back);
    header->addWidget(heading, 1);
    layout->addLayout(header);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    m_terminal =
        new TerminalPanel(lines ? TerminalPanelView::Kind::LineStream : TerminalPanelView::Kind::PtyMirror, splitter);
    m_terminal->setAccessibleName(lines ? QStringLiteral("Pelko操作回放") : QStringLiteral("终端回放"));
    m_timeline = new QListWidget(splitter);
    m_timeline->setObjectName(QStringLiteral("sessionTimeline"));
    m_timeline->setAccessibleName(QStringLiteral("时间线"));
    m_timeline->setWordWrap(true);
    m_timeline->setStyleSheet(
        QStringLiteral("QListWidget { background: %1; color: %2; border: 1px solid %3; }")
            .arg(Theme::panelBackground.name(), Theme::textPrimary.name(), Theme::divider.name()));
    for (const AuditTimelineEntry& entry : entries) {
        auto* item =
            new QListWidgetItem(QStringLiteral("%1  %2").arg(clockText(entry.replayMs), entry.text), m_timeline);
        item->setData(Qt::UserRole, entry.replayMs);
        item->setToolTip(entry.type);
    }
    if (dropped > 0)
        new QListWidgetItem(QStringLiteral("（另有 %1 条未列出）").arg(dropped), m_timeline);
    splitter->addWidget(m_terminal);
    splitter->addWidget(m_timeline);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({3000, 1000});  // the terminal takes most of the width from the start
    layout->addWidget(splitter, 1);

    m_replay = new SessionReplay(std::move(index), *m_terminal->view(), this);
    layout->addWidget(buildControls());
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("playerStatus"));
    m_status->setWordWrap(true);
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::textDim.name()));
    layout->addWidget(m_status);

    connect(m_timeline, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        const QVariant at = item->data(Qt::UserRole);
        if (at.isValid())
            m_replay->seek(at.toLongLong());
    });
    connect(m_timeline, &QListWidget::itemClicked, m_timeline, &QListWidget::itemActivated);
    connect(m_replay, &SessionReplay::positionChanged, this, &SessionPlayer::showPosition);
    connect(m_replay, &SessionReplay::playingChanged, this, &SessionPlayer::showPlaying);
    connect(m_replay, &SessionReplay::seekingChanged, this, [this](bool) { showSkipped(); });
    connect(m_replay, &SessionReplay::finished, this, &SessionPlayer::showSkipped);
    showPosition(0);
    showSkipped();
}

SessionPlayer::~SessionPlayer() = default;

QWidget* SessionPlayer::buildControls()
{
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    m_play = new QPushButton(QStringLiteral("播放"), bar);
    m_play->setObjectName(QStringLiteral("playButton"));
    m_play->setStyleSheet(buttonStyle());
    connect(m_play, &QPushButton::clicked, this, [this] {
        if (m_replay->playing())
            m_replay->pause();
        else
            m_replay->play();
    });
    row->addWidget(m_play);

    m_speeds = new QButtonGroup(bar);
    for (const int speed : kSpeeds) {
        auto* button = new QPushButton(QStringLiteral("%1×").arg(speed), bar);
        button->setObjectName(QStringLiteral("speed%1Button").arg(speed));
        button->setCheckable(true);
        button->setChecked(speed == 1);
        button->setStyleSheet(buttonStyle());
        m_speeds->addButton(button, speed);
        row->addWidget(button);
    }
    connect(m_speeds, &QButtonGroup::idClicked, this, [this](int speed) { m_replay->setSpeed(speed); });

    m_slider = new QSlider(Qt::Horizontal, bar);
    m_slider->setObjectName(QStringLiteral("positionSlider"));
    m_slider->setAccessibleName(QStringLiteral("播放位置"));
    m_slider->setRange(0, int(std::min<qint64>(m_replay->duration(), std::numeric_limits<int>::max())));
    m_slider->setSingleStep(1000);
    m_slider->setPageStep(10000);
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (value != int(m_replay->position()))
            m_replay->seek(value);
    });
    row->addWidget(m_slider, 1);

    m_time = new QLabel(bar);
    m_time->setObjectName(QStringLiteral("positionLabel"));
    m_time->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::textPrimary.name()));
    row->addWidget(m_time);

    auto* exportButton = new QPushButton(QStringLiteral("导出 asciicast"), bar);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    exportButton->setStyleSheet(buttonStyle());
    connect(exportButton, &QPushButton::clicked, this, &SessionPlayer::chooseExport);
    row->addWidget(exportButton);
    return bar;
}

void SessionPlayer::showPosition(qint64 ms)
{
    {
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(int(ms));
    }
    m_time->setText(clockText(ms) + QStringLiteral(" / ") + clockText(m_replay->duration()));
}

void SessionPlayer::showPlaying(bool playing)
{
    m_play->setText(playing ? QStringLiteral("暂停") : QStringLiteral("播放"));
}

void SessionPlayer::showSkipped()
{
    QStringList notes;
    if (m_replay->index().replay == AuditReplayKind::None)
        notes << QStringLiteral("这次会话没有终端输出。");
    if (const QString skipped = m_replay->skipped().describe(); !skipped.isEmpty())
        notes << skipped;
    if (m_replay->seeking())
        notes << QStringLiteral("正在定位…");
    if (!m_exportNote.isEmpty())
        notes << m_exportNote;
    m_status->setText(notes.join(QStringLiteral("  ")));
}

bool SessionPlayer::exportTo(const QString& path)
{
    QSaveFile file(path);
    Result<AsciicastWriter::Outcome> written = Error{QString()};
    if (!file.open(QIODevice::WriteOnly))
        written = Error{file.errorString()};
    else if (written = AsciicastWriter::write(m_replay->index(), file); written.ok() && !file.commit())
        written = Error{file.errorString()};
    m_exportNote = written.ok() ? QStringLiteral("已导出到 ") + QDir::toNativeSeparators(path)
                                : QStringLiteral("导出失败: ") + written.error();
    showSkipped();
    return written.ok();
}

void SessionPlayer::chooseExport()
{
    const QFileInfo source(m_replay->index().path);
    const QString suggested = QDir::home().filePath(source.completeBaseName() + QStringLiteral(".cast"));
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出 asciicast"), suggested,
                                                      QStringLiteral("asciicast (*.cast)"));
    if (!path.isEmpty())
        exportTo(path);
}
