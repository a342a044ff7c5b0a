#pragma once
// "会话记录": the audit sessions of the last 90 days, newest first (when, how
// long, who, what happened in numbers), and the player of the one opened. The
// list shows at once from the file names; the counts follow as the files are
// read in the background, and a session opens once its file is indexed, also
// in the background, so neither holds the window.
// A top-level window owned by the main window. Thread: the event loop.

#include <QDateTime>
#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>

class AuditSessionCatalog;
class QLabel;
class QStackedWidget;
class QTableWidget;
class SessionPlayer;
struct AuditSessionListing;

class SessionRecordsWindow : public QWidget {
    Q_OBJECT
public:
    enum Column { When, Duration, Who, Commands, Uploads, ChatLines, Notes, ColumnCount };

    explicit SessionRecordsWindow(const QString& logRoot, QWidget* parent = nullptr);
    ~SessionRecordsWindow() override;

    // Lists the sessions again as of `nowLocal`.
    void refresh(const QDateTime& nowLocal = QDateTime::currentDateTime());
    // Opens the session of `row` in the player once its file is read.
    void openRow(int row);

    QTableWidget* table() const { return m_table; }
    SessionPlayer* player() const { return m_player; }
    AuditSessionCatalog& catalog() const { return *m_catalog; }

Q_SIGNALS:
    void playerOpened();

private:
    void fillTable();
    void fitColumns();
    void showRow(int row);
    void showList();
    void stopOpening();

    AuditSessionCatalog* m_catalog = nullptr;
    QStackedWidget* m_pages = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_status = nullptr;
    SessionPlayer* m_player = nullptr;
    std::thread m_opening;
    std::shared_ptr<std::atomic<bool>> m_openCancel;
    quint64 m_openGeneration = 0;
};
