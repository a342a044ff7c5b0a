#include "ui/uploads/upload_result_list.h"

#include "ui/uploads/upload_tray.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/theme_icons.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

const QColor kDoneGreen{0x4C, 0xAF, 0x50};
const QColor kFailedRed{0xFF, 0x8A, 0x80};

QLabel* iconLabel(Theme::Icon icon, const QColor& color, QWidget* parent)
{
    constexpr int kSize = 14;
    auto* label = new QLabel(parent);
    label->setPixmap(Theme::makeIcon(icon, color, kSize).pixmap(kSize, kSize));
    label->setFixedSize(kSize, kSize);
    return label;
}

QToolButton* rowAction(const QString& name, const QString& text, Theme::Icon icon, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(Theme::makeIcon(icon, Theme::textPrimary, 14));
    button->setAccessibleName(text);
    button->setToolTip(text);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

UploadResultList::UploadResultList(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("uploadResults"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    buildFooter();
    showResults();
}

QString UploadResultList::fileNameOf(const UploadOutcome& outcome)
{
    if (outcome.finalPath)
        return QFileInfo(*outcome.finalPath).fileName();
    const QString name = UploadTray::fileNameOf(outcome.relativePath);
    return name.isEmpty() ? QStringLiteral("（未命名文件）") : name;
}

QString UploadResultList::reasonText(const QString& errorCode)
{
    static const QList<std::pair<QString, QString>> kReasons{
        {QStringLiteral("UPLOAD_DISABLED"), QStringLiteral("本机未允许文件上载")},
        {QStringLiteral("INVALID_FILENAME"), QStringLiteral("文件名或路径不合法")},
        {QStringLiteral("PARENT_DIR_NOT_FOUND"), QStringLiteral("目标文件夹不存在")},
        {QStringLiteral("FILE_ALREADY_EXISTS"), QStringLiteral("同名文件已存在，未覆盖")},
        {QStringLiteral("IO_ERROR"), QStringLiteral("读写文件时出错")},
        {QStringLiteral("SEQ_ERROR"), QStringLiteral("传输中数据顺序错乱")},
        {QStringLiteral("SIZE_MISMATCH"), QStringLiteral("收到的大小与声明的不符")},
        {QStringLiteral("HASH_MISMATCH"), QStringLiteral("文件校验（SHA-256）不符")},
    };
    for (const auto& [code, sentence] : kReasons) {
        if (code == errorCode)
            return sentence;
    }
    return QStringLiteral("未知错误（") + errorCode + QStringLiteral("）");
}

QString UploadResultList::statusText(const UploadOutcome& outcome)
{
    if (outcome.delivered())
        return QStringLiteral("已完成");
    if (outcome.interrupted)
        return QStringLiteral("已中断：IT工程师的连接已断开");
    const QString reason = reasonText(outcome.errorCode.value_or(QString()));
    return (outcome.refused ? QStringLiteral("已拒绝：") : QStringLiteral("失败：")) + reason;
}

void UploadResultList::setResults(const QList<UploadOutcome>& results)
{
    if (results == m_results)
        return;
    m_results = results;
    showResults();
}

QWidget* UploadResultList::buildRow(const UploadOutcome& outcome)
{
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("uploadResultRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 1, 0, 1);
    layout->setSpacing(8);
    const bool delivered = outcome.delivered();
    layout->addWidget(
        iconLabel(delivered ? Theme::Icon::Check : Theme::Icon::Warning, delivered ? kDoneGreen : kFailedRed, row));
    auto* name = new ElidedLabel(fileNameOf(outcome), row);
    name->setObjectName(QStringLiteral("name"));
    name->setToolTip(outcome.finalPath.value_or(outcome.relativePath));
    layout->addWidget(name, 1);
    auto* status = new QLabel(statusText(outcome), row);
    status->setObjectName(QStringLiteral("status"));
    status->setStyleSheet(QStringLiteral("color: %1;").arg((delivered ? kDoneGreen : kFailedRed).name()));
    layout->addWidget(status);
    if (delivered) {
        QToolButton* open =
            rowAction(QStringLiteral("openFolder"), QStringLiteral("打开文件夹"), Theme::Icon::Folder, row);
        open->setText(QStringLiteral("打开文件夹"));
        open->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        const QString folder = QFileInfo(*outcome.finalPath).absolutePath();
        connect(open, &QToolButton::clicked, this, [this, folder] { Q_EMIT openFolderRequested(folder); });
        layout->addWidget(open);
    }
    QToolButton* dismiss = rowAction(QStringLiteral("dismiss"), QStringLiteral("移除"), Theme::Icon::Close, row);
    connect(dismiss, &QToolButton::clicked, this, [this, row] {
        for (int index = 0; index < m_rows.size(); ++index) {
            if (m_rows[index].widget == row)
                return Q_EMIT dismissRequested(index);
        }
    });
    layout->addWidget(dismiss);
    row->setAccessibleName(name->fullText() + QLatin1Char(' ') + status->text());
    return row;
}

void UploadResultList::buildFooter()
{
    m_footer = new QWidget(this);
    auto* layout = new QHBoxLayout(m_footer);
    layout->setContentsMargins(0, 0, 0, 0);
    m_more = rowAction(QStringLiteral("uploadResultsMore"), QString(), Theme::Icon::Upload, m_footer);
    m_more->setIcon(QIcon());
    m_more->setToolTip(QStringLiteral("显示全部"));
    connect(m_more, &QToolButton::clicked, this, [this] {
        m_showAll = true;
        showResults();
    });
    layout->addWidget(m_more);
    layout->addStretch(1);
    QToolButton* clear =
        rowAction(QStringLiteral("uploadResultsClear"), QStringLiteral("全部清除"), Theme::Icon::Close, m_footer);
    clear->setText(clear->accessibleName());
    clear->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(clear, &QToolButton::clicked, this, &UploadResultList::dismissAllRequested);
    layout->addWidget(clear);
    m_layout->addWidget(m_footer);
}

void UploadResultList::showResults()
{
    const int count = static_cast<int>(m_results.size());
    if (count <= kMaxRows)
        m_showAll = false;  // the next overflow starts folded again
    const int shown = m_showAll ? count : std::min(kMaxRows, count);
    QList<Row> old = std::move(m_rows);
    QList<Row> rows;
    rows.reserve(shown);
    for (int i = 0; i < shown; ++i) {
        const UploadOutcome& outcome = m_results[i];
        const auto kept =
            std::find_if(old.begin(), old.end(), [&](const Row& row) { return row.widget && row.outcome == outcome; });
        if (kept != old.end()) {
            rows.append(*kept);
            kept->widget = nullptr;
        } else {
            rows.append({outcome, buildRow(outcome)});
        }
    }
    // Later: the row whose button asked for this update is still in its click.
    for (const Row& gone : old) {
        if (!gone.widget)
            continue;
        m_layout->removeWidget(gone.widget);
        gone.widget->hide();
        gone.widget->deleteLater();
    }
    for (int i = 0; i < rows.size(); ++i) {
        if (m_layout->indexOf(rows[i].widget) == i)
            continue;
        m_layout->removeWidget(rows[i].widget);
        m_layout->insertWidget(i, rows[i].widget);
    }
    m_rows = std::move(rows);
    m_more->setText(QStringLiteral("+ %1 个更多").arg(count - shown));
    m_more->setAccessibleName(m_more->text());
    m_more->setVisible(shown < count);
    m_footer->setVisible(count > 1);
    if (parentWidget())  // a list without a parent must not pop up as a window
        setVisible(!m_results.isEmpty());
}
