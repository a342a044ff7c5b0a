#pragma once
// The part of the upload tray that keeps how uploads ended: a delivered file by
// its final name with an action that opens its folder, a refused or failed one
// with the reason in plain words. Rows stay until dismissed, one by one or all
// with "全部清除"; beyond kMaxRows a "+ N 个更多" button shows the rest. The window hands
// the list the session controller's results on every redraw; the rows are updated
// in place: a row whose result is still shown stays (with its focus), only the
// rows of new results are made and those of gone ones removed.

#include "services/uploads/inbound_upload_controller.h"

#include <QList>
#include <QWidget>

class QToolButton;
class QVBoxLayout;

class UploadResultList : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxRows = 9;

    explicit UploadResultList(QWidget* parent = nullptr);

    void setResults(const QList<UploadOutcome>& results);
    const QList<UploadOutcome>& results() const { return m_results; }

    // The name the row shows: the delivered file's own, else the announced one.
    static QString fileNameOf(const UploadOutcome& outcome);
    // "已完成", or "已拒绝：" / "失败：" and the reason.
    static QString statusText(const UploadOutcome& outcome);
    // An upload error code as a short sentence for the user.
    static QString reasonText(const QString& errorCode);

Q_SIGNALS:
    // The folder that holds a delivered file.
    void openFolderRequested(const QString& folder);
    void dismissRequested(int index);
    // "全部清除": every row goes.
    void dismissAllRequested();

private:
    struct Row {
        UploadOutcome outcome;
        QWidget* widget;
    };

    void showResults();
    QWidget* buildRow(const UploadOutcome& outcome);
    void buildFooter();

    QList<UploadOutcome> m_results;
    QList<Row> m_rows;  // those shown, in their order
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_footer = nullptr;
    QToolButton* m_more = nullptr;
    bool m_showAll = false;  // "+ N 个更多" was pressed
};
