#include "ui/uploads/upload_tray.h"

#include "ui/uploads/upload_result_list.h"
#include "ui/widgets/accessible_role.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/theme_icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {
constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;
constexpr qint64 kGiB = 1024 * kMiB;

QLabel* iconLabel(Theme::Icon icon, const QColor& color, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(Theme::makeIcon(icon, color, size).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}
}  // namespace

int UploadTrayRow::percent() const
{
    if (bytesExpected < 1)
        return 0;
    // Integer arithmetic: 99.9 % must read 99, and 29 of 100 must not read 28.
    const qint64 received = std::clamp<qint64>(bytesReceived, 0, bytesExpected);
    return static_cast<int>(received * 100 / bytesExpected);
}

double UploadTrayRow::progress() const
{
    if (bytesExpected < 1)
        return 0.0;
    return std::clamp(static_cast<double>(bytesReceived) / static_cast<double>(bytesExpected), 0.0, 1.0);
}

UploadTray::UploadTray(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::panelBackground);
    setPalette(palette);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    // The content is no wider than kMaxContentWidth and sits on the left: on a
    // wide window a file's progress stays beside its name.
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("uploadTrayContent"));
    content->setMaximumWidth(kMaxContentWidth);
    outer->addWidget(content, 1);
    outer->addStretch(0);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(10, 4, 10, 6);
    layout->setSpacing(2);

    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("uploadTrayHeader"));
    AccessibleRole::set(m_header, QAccessible::Button, [this](QAccessible::State& state) {
        state.expandable = true;
        state.expanded = m_expanded;
        state.collapsed = !m_expanded;
    });
    m_header->setCursor(Qt::PointingHandCursor);
    m_header->setFocusPolicy(Qt::TabFocus);
    m_header->setAccessibleDescription(QStringLiteral("展开或收起上传列表"));

    m_header->installEventFilter(this);
    auto* header = new QHBoxLayout(m_header);
    header->setContentsMargins(0, 2, 0, 2);
    header->setSpacing(6);
    m_chevron = new QLabel(m_header);
    m_chevron->setFixedSize(14, 14);
    header->addWidget(m_chevron);
    header->addWidget(iconLabel(Theme::Icon::Upload, Theme::accent, 14, m_header));
    m_title = new QLabel(m_header);
    m_title->setObjectName(QStringLiteral("uploadTrayTitle"));
    header->addWidget(m_title);
    header->addStretch(1);
    m_summary = new QLabel(m_header);
    m_summary->setObjectName(QStringLiteral("uploadTraySummary"));
    header->addWidget(m_summary);
    layout->addWidget(m_header);

    m_list = new QWidget(this);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(20, 0, 0, 0);
    m_listLayout->setSpacing(2);
    layout->addWidget(m_list);

    m_results = new UploadResultList(this);
    connect(m_results, &UploadResultList::openFolderRequested, this, &UploadTray::openFolderRequested);
    connect(m_results, &UploadResultList::dismissRequested, this, &UploadTray::dismissRequested);
    connect(m_results, &UploadResultList::dismissAllRequested, this, &UploadTray::dismissAllRequested);
    layout->addWidget(m_results);

    rebuild();
}

QString UploadTray::humanSize(qint64 bytes)
{
    if (bytes < kKiB)
        return QString::number(bytes) + QStringLiteral("B");
    if (bytes < kMiB)
        return QString::number(static_cast<double>(bytes) / kKiB, 'f', 1) + QStringLiteral("KB");
    if (bytes < kGiB)
        return QString::number(static_cast<double>(bytes) / kMiB, 'f', 1) + QStringLiteral("MB");
    return QString::number(static_cast<double>(bytes) / kGiB, 'f', 2) + QStringLiteral("GB");
}

QString UploadTray::fileNameOf(const QString& relativePath)
{
    qsizetype cut = relativePath.lastIndexOf(QLatin1Char('/'));
    if (cut < 0)
        cut = relativePath.lastIndexOf(QLatin1Char('\\'));
    return cut < 0 ? relativePath : relativePath.mid(cut + 1);
}

qint64 UploadTray::overallPercent(const QList<UploadTrayRow>& rows)
{
    qint64 received = 0;
    qint64 expected = 0;
    for (const UploadTrayRow& row : rows) {
        received += row.bytesReceived;
        expected += row.bytesExpected;
    }
    return expected < 1 ? 0 : received * 100 / expected;
}

QString UploadTray::headerText() const { return QStringLiteral("正在上传 (%1)").arg(m_rows.size()); }

QString UploadTray::summaryText() const { return QString::number(overallPercent(m_rows)) + QStringLiteral("%"); }

void UploadTray::setRows(const QList<UploadTrayRow>& rows)
{
    m_rows = rows;
    rebuild();
}

void UploadTray::setResults(const QList<UploadOutcome>& results)
{
    m_results->setResults(results);
    if (parentWidget())
        setVisible(!m_rows.isEmpty() || !results.isEmpty());
}

void UploadTray::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    rebuild();
    QAccessible::State changed;
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(m_header, changed);
    QAccessible::updateAccessibility(&event);
    Q_EMIT expandedChanged(m_expanded);
}

QWidget* UploadTray::buildRow(int number, const UploadTrayRow& row)
{
    auto* widget = new QWidget(m_list);
    widget->setObjectName(QStringLiteral("uploadTrayRow"));
    widget->setToolTip(row.statusText);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* index = new QLabel(QString::number(number), widget);
    index->setObjectName(QStringLiteral("index"));
    index->setFixedWidth(18);
    auto* name = new QLabel(widget);
    name->setTextFormat(Qt::PlainText);  // the engineer chose the name
    name->setObjectName(QStringLiteral("name"));
    const QString fileName = fileNameOf(row.relativePath);
    name->setText(fileName);
    name->setToolTip(row.relativePath);
    name->setMinimumWidth(40);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name->setProperty("fullText", fileName);
    name->installEventFilter(this);  // elides on resize
    auto* size = new QLabel(humanSize(row.bytesExpected), widget);
    size->setObjectName(QStringLiteral("size"));
    auto* bar = new QProgressBar(widget);
    bar->setObjectName(QStringLiteral("bar"));
    bar->setRange(0, 1000);
    bar->setValue(static_cast<int>(row.progress() * 1000));
    bar->setTextVisible(false);
    bar->setFixedSize(80, 6);
    auto* percent = new QLabel(QString::number(row.percent()) + QStringLiteral("%"), widget);
    percent->setObjectName(QStringLiteral("percent"));
    percent->setFixedWidth(36);
    percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    layout->addWidget(index);
    layout->addWidget(name, 1);
    layout->addWidget(size);
    layout->addWidget(bar);
    layout->addWidget(percent);
    widget->setAccessibleName(
        QStringLiteral("%1 %2 %3 %4").arg(QString::number(number), fileName, size->text(), percent->text()));
    return widget;
}

void UploadTray::rebuild()
{
    if (parentWidget())  // a tray without a parent must not pop up as a window
        setVisible(!m_rows.isEmpty() || !m_results->results().isEmpty());
    m_header->setVisible(!m_rows.isEmpty());
    m_chevron->setPixmap(
        Theme::makeIcon(m_expanded ? Theme::Icon::ChevronDown : Theme::Icon::ChevronRight, Theme::textDim, 14)
            .pixmap(14, 14));
    m_title->setText(headerText());
    m_summary->setText(summaryText());
    m_summary->setVisible(!m_expanded);
    m_header->setAccessibleName(m_expanded ? headerText() : headerText() + QLatin1Char(' ') + summaryText());

    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_list->setVisible(m_expanded && !m_rows.isEmpty());
    if (!m_expanded)
        return;
    const int shown = std::min<int>(kMaxRows, static_cast<int>(m_rows.size()));
    for (int i = 0; i < shown; ++i)
        m_listLayout->addWidget(buildRow(i + 1, m_rows[i]));
    if (m_rows.size() > kMaxRows) {
        auto* more = new QLabel(QStringLiteral("+ %1 个更多").arg(m_rows.size() - kMaxRows), m_list);
        more->setObjectName(QStringLiteral("uploadTrayMore"));
        QPalette palette = more->palette();
        palette.setColor(QPalette::WindowText, Theme::textDim);
        more->setPalette(palette);
        m_listLayout->addWidget(more);
    }
}

bool UploadTray::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_header) {
        if (event->type() == QEvent::MouseButtonRelease) {
            toggleExpanded();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                toggleExpanded();
                return true;
            }
        }
    } else if (event->type() == QEvent::Resize) {
        auto* label = static_cast<QLabel*>(watched);
        const QString full = label->property("fullText").toString();
        label->setText(label->fontMetrics().elidedText(full, Qt::ElideMiddle, label->width()));
    }
    return QWidget::eventFilter(watched, event);
}
