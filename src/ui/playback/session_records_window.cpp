#include "ui/playback/session_records_window.h"

#include "services/audit/audit_session_catalog.h"
#include "ui/playback/session_player.h"
#include "ui/widgets/theme.h"

#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QString durationText(qint64 ms)
{
    const qint64 seconds = ms / 1000;
    if (seconds >= 3600)
        return QStringLiteral("%1 小时 %2 分").arg(seconds / 3600).arg(seconds / 60 % 60);
    if (seconds >= 60)
        return QStringLiteral("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 秒").arg(seconds);
}

QString whoText(bool engineer, bool agent)
{
    if (engineer && agent)
        return QStringLiteral("工程师 + Pelko");
    return agent ? QStringLiteral("Pelko") : QStringLiteral("工程师");
}

}  // namespace

SessionRecordsWindow::SessionRecordsWindow(const QString& logRoot, QWidget* parent)
    : QWidget(parent, Qt::Window), m_catalog(new AuditSessionCatalog(logRoot, this))
{
    setWindowTitle(QStringLiteral("会话记录"));
    setObjectName(QStringLiteral("sessionRecordsWindow"));
    resize(1100, 720);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::windowBackground);
    palette.setColor(QPalette::WindowText, Theme::textPrimary);
    setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);

    auto* listPage = new QWidget(m_pages);
    auto* listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(12, 12, 12, 12);
    auto* heading = new QLabel(QStringLiteral("会话记录（最近 %1 天）").arg(AuditSessionCatalog::kDays), listPage);
    heading->setStyleSheet(
        QStringLiteral("font-weight: bold; font-size: 15px; color: %1;").arg(Theme::textPrimary.name()));
    listLayout->addWidget(heading);
    m_table = new QTableWidget(0, ColumnCount, listPage);
    m_table->setObjectName(QStringLiteral("sessionTable"));
    m_table->setAccessibleName(QStringLiteral("会话记录"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("时长"), QStringLiteral("参与方"),
                                        QStringLiteral("命令"), QStringLiteral("上传"), QStringLiteral("聊天"),
                                        QStringLiteral("备注")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(Notes, QHeaderView::Stretch);  // what the numbers leave
    m_table->setStyleSheet(
        QStringLiteral("QTableWidget { background: %1; color: %2; gridline-color: %3; }"
                       "QHeaderView::section { background: %4; color: %2; border: none; padding: 4px; }")
            .arg(Theme::panelBackground.name(), Theme::textPrimary.name(), Theme::divider.name(),
                 Theme::inputBackground.name()));
    listLayout->addWidget(m_table, 1);
    m_status = new QLabel(listPage);
    m_status->setObjectName(QStringLiteral("recordsStatus"));
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::textDim.name()));
    listLayout->addWidget(m_status);
    m_pages->addWidget(listPage);

    connect(m_table, &QTableWidget::cellActivated, this, [this](int row, int) { openRow(row); });
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { openRow(row); });
    connect(m_catalog, &AuditSessionCatalog::listed, this, &SessionRecordsWindow::fillTable);
    connect(m_catalog, &AuditSessionCatalog::summarized, this, &SessionRecordsWindow::showRow);
    connect(m_catalog, &AuditSessionCatalog::finished, this, [this] {
        fitColumns();  // to the numbers and names now read
        m_status->setText(QStringLiteral("共 %1 次会话。双击一行回放。").arg(m_catalog->sessions().size()));
    });
}

SessionRecordsWindow::~SessionRecordsWindow() { stopOpening(); }

void SessionRecordsWindow::refresh(const QDateTime& nowLocal)
{
    showList();
    m_catalog->refresh(nowLocal);
}

void SessionRecordsWindow::fillTable()
{
    const auto& sessions = m_catalog->sessions();
    m_table->setRowCount(int(sessions.size()));
    for (int row = 0; row < int(sessions.size()); ++row) {
        const AuditSessionListing& session = sessions[size_t(row)];
        m_table->setItem(row, When,
                         new QTableWidgetItem(session.startLocal.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        for (int column = Duration; column < ColumnCount; ++column)
            m_table->setItem(row, column, new QTableWidgetItem(column == Notes ? QString() : QStringLiteral("…")));
        m_table->item(row, Who)->setText(whoText(!session.fileId.startsWith(QLatin1String("agent_")),
                                                 session.fileId.startsWith(QLatin1String("agent_"))));
    }
    fitColumns();
    m_status->setText(sessions.empty() ? QStringLiteral("最近 %1 天没有会话记录。").arg(AuditSessionCatalog::kDays)
                                       : QStringLiteral("共 %1 次会话，正在读取…").arg(sessions.size()));
}

void SessionRecordsWindow::fitColumns()
{
    for (int column = When; column < Notes; ++column)
        m_table->resizeColumnToContents(column);
}

void SessionRecordsWindow::showRow(int row)
{
    const AuditSessionListing& session = m_catalog->sessions()[size_t(row)];
    if (!session.summary) {
        m_table->item(row, Notes)->setText(session.error);
        return;
    }
    const AuditSessionIndex& s = *session.summary;
    m_table->item(row, Duration)->setText(durationText(s.durationMs));
    m_table->item(row, Who)->setText(whoText(s.engineer || !s.agent, s.agent));
    m_table->item(row, Commands)->setText(QString::number(s.commands));
    m_table->item(row, Uploads)->setText(QString::number(s.uploads));
    m_table->item(row, ChatLines)->setText(QString::number(s.chatLines));
    QStringList notes;
    if (!s.ended)
        notes << QStringLiteral("没有结束记录");
    if (!s.skipped.describe().isEmpty())
        notes << s.skipped.describe();
    m_table->item(row, Notes)->setText(notes.join(QStringLiteral("；")));
}

void SessionRecordsWindow::openRow(int row)
{
    const auto& sessions = m_catalog->sessions();
    if (row < 0 || row >= int(sessions.size()))
        return;
    stopOpening();
    const QString path = sessions[size_t(row)].path;
    const QString title =
        QStringLiteral("会话 %1").arg(sessions[size_t(row)].startLocal.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    m_status->setText(QStringLiteral("正在打开 %1 …").arg(QDir::toNativeSeparators(path)));
    const quint64 generation = ++m_openGeneration;
    m_openCancel = std::make_shared<std::atomic<bool>>(false);
    // The worker is joined before the window goes, so its result never
    // reaches a window that is gone.
    m_opening = std::thread([this, path, title, generation, cancel = m_openCancel] {
        auto index = std::make_shared<Result<AuditSessionIndex>>(
            AuditSessionFile::index(path, AuditSessionFile::Limits{}, cancel.get()));
        QMetaObject::invokeMethod(
            this,
            [this, index, title, generation] {
                if (generation != m_openGeneration)
                    return;
                if (!index->ok()) {
                    m_status->setText(index->error());
                    return;
                }
                if (m_player)
                    m_player->deleteLater();
                m_player = new SessionPlayer(std::move(*index).value(), title, m_pages);
                connect(m_player, &SessionPlayer::backRequested, this, &SessionRecordsWindow::showList);
                m_pages->addWidget(m_player);
                m_pages->setCurrentWidget(m_player);
                m_status->clear();
                Q_EMIT playerOpened();
            },
            Qt::QueuedConnection);
    });
}

void SessionRecordsWindow::showList() { m_pages->setCurrentIndex(0); }

void SessionRecordsWindow::stopOpening()
{
    if (m_openCancel)
        m_openCancel->store(true);
    if (m_opening.joinable())
        m_opening.join();
}
