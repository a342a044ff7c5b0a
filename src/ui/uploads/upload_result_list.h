#pragma once
// The part of the upload tray that keeps how uploads ended: a delivered file by
// its final name with an action that opens its folder, a refused or failed one
// with the reason in plain words. Rows stay until dismissed, one by one or all
// with "全部清除"; beyond kMaxRows a "+ N 个更多" button shows the rest. The window hands
// the list the session controller's results on every redraw.

#include "services/uploads/inbound_upload_controller.h"

#include <QList>
#include <QWidget>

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
    void rebuild();
    QWidget* buildRow(int index, const UploadOutcome& outcome);

    QList<UploadOutcome> m_results;
    QVBoxLayout* m_layout = nullptr;
    bool m_showAll = false;  // "+ N 个更多" was pressed
};
