#pragma once
// The strip under the engineer's terminal that lists the uploads being received:
// one summary line, expandable to a row per upload, and below it how finished
// uploads ended until the user dismisses them. It only reflects what it is
// given; the window hands it the active uploads and results each time they change.

#include "services/uploads/inbound_upload_controller.h"

#include <QList>
#include <QString>
#include <QWidget>

// One active upload as the tray shows it.
struct UploadTrayRow {
    QString relativePath;
    qint64 bytesReceived = 0;
    qint64 bytesExpected = 0;
    QString statusText;  // shown as the row's tooltip

    // Whole percent received, 0 to 100; 0 for an announced size below one byte.
    int percent() const;
    double progress() const;
};

class QLabel;
class QVBoxLayout;
class UploadResultList;

class UploadTray : public QWidget {
    Q_OBJECT
public:
    // The tray's rows are no wider than this, so that on a wide window a file's
    // progress stays next to its name.
    static constexpr int kMaxContentWidth = 760;

    static constexpr int kMaxRows = 9;

    explicit UploadTray(QWidget* parent = nullptr);

    void setRows(const QList<UploadTrayRow>& rows);
    const QList<UploadTrayRow>& rows() const { return m_rows; }
    // Delivered, refused and failed uploads, oldest first.
    void setResults(const QList<UploadOutcome>& results);
    UploadResultList* resultList() const { return m_results; }

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    void toggleExpanded() { setExpanded(!m_expanded); }

    // Byte counts as people read them: 512B, 1.5KB, 12.0MB, 1.25GB.
    static QString humanSize(qint64 bytes);
    // The last component of a path written with either slash.
    static QString fileNameOf(const QString& relativePath);
    // Sum received over sum expected, in whole percent, not clamped.
    static qint64 overallPercent(const QList<UploadTrayRow>& rows);

    QString headerText() const;
    QString summaryText() const;

Q_SIGNALS:
    void expandedChanged(bool expanded);
    // From a result row: open the folder of a delivered file; forget a result.
    void openFolderRequested(const QString& folder);
    void dismissRequested(int index);
    void dismissAllRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    QWidget* buildRow(int number, const UploadTrayRow& row);

    QList<UploadTrayRow> m_rows;
    bool m_expanded = false;
    QWidget* m_header = nullptr;
    QLabel* m_chevron = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_summary = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    UploadResultList* m_results = nullptr;
};
