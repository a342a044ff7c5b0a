// The list of recorded sessions: which files of the log folders are sessions of
// the last 90 days, in what order, and their counts read in the background.

#include "services/audit/audit_session_catalog.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QDateTime kNow(QDate(2024, 6, 1), QTime(12, 0, 0), Qt::LocalTime);

class AuditSessionCatalogTest : public ::testing::Test {
protected:
    QString add(const QString& relativePath, const QByteArray& contents = {})
    {
        const QString path = m_root.filePath(relativePath);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return path;
    }

    QTemporaryDir m_root;
};

TEST_F(AuditSessionCatalogTest, ListsTheSessionsOfTheLastNinetyDaysNewestFirst)
{
    add(QStringLiteral("2024/06/01/session_09-00-00_17172000.jsonl"));
    add(QStringLiteral("2024/06/01/session_11-30-00_agent_17.jsonl"));
    add(QStringLiteral("2024/03/04/session_12-00-01_17095000.jsonl"));  // 89 days and 23:59:59 before
    add(QStringLiteral("2024/03/03/session_11-00-00_17094000.jsonl"));  // 90 days and an hour before
    add(QStringLiteral("2023/12/31/session_10-00-00_17040000.jsonl"));
    add(QStringLiteral("2024/06/01/notes.txt"));
    add(QStringLiteral("2024/06/01/session_25-00-00_bad.jsonl"));
    add(QStringLiteral("2024/13/01/session_10-00-00_17040001.jsonl"));
    add(QStringLiteral("misc/06/01/session_10-00-00_17040002.jsonl"));

    QStringList names;
    for (const AuditSessionListing& session : AuditSessionCatalog::list(m_root.path(), kNow))
        names << session.startLocal.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') + session.fileId;
    EXPECT_EQ(
        names,
        (QStringList{QStringLiteral("2024-06-01 11:30:00 agent_17"), QStringLiteral("2024-06-01 09:00:00 17172000"),
                     QStringLiteral("2024-03-04 12:00:01 17095000")}));
}

TEST_F(AuditSessionCatalogTest, ReadsEachFileInTheBackgroundAndSaysWhatItCouldNotRead)
{
    const QByteArray line =
        R"({"timestamp":"2024-06-01T07:00:00.000Z","sessionId":"a","deviceId":"d","type":"SESSION_START"})";
    const QByteArray chat =
        R"({"timestamp":"2024-06-01T07:01:30.000Z","sessionId":"a","deviceId":"d","type":"CHAT_MESSAGE","service":"agent","role":"user","chatId":"c","isVoice":false,"content":"hi"})";
    add(QStringLiteral("2024/06/01/session_09-00-00_agent_17.jsonl"), line + '\n' + chat + "\nnot json\n");
    add(QStringLiteral("2024/05/01/session_09-00-00_17142000.jsonl"), line + '\n');

    AuditSessionCatalog catalog(m_root.path());
    QSignalSpy finished(&catalog, &AuditSessionCatalog::finished);
    QSignalSpy summarized(&catalog, &AuditSessionCatalog::summarized);
    catalog.refresh(kNow);
    ASSERT_EQ(catalog.sessions().size(), 2u);  // listed before any file is read
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(summarized.size(), 2);
    const AuditSessionIndex& agent = *catalog.sessions()[0].summary;
    EXPECT_TRUE(agent.agent);
    EXPECT_EQ(agent.chatLines, 1);
    EXPECT_EQ(agent.durationMs, 90000);
    EXPECT_EQ(agent.skipped.notJson, 1);
    EXPECT_TRUE(agent.events.empty()) << "the list keeps no events";
    EXPECT_FALSE(catalog.sessions()[1].summary->ended);
}

TEST_F(AuditSessionCatalogTest, ARefreshOrTheEndStopsTheReadingOfTheLast)
{
    for (int i = 0; i < 20; ++i)
        add(QStringLiteral("2024/05/%1/session_09-00-00_1714%2.jsonl")
                .arg(i + 1, 2, 10, QLatin1Char('0'))
                .arg(i, 4, 10, QLatin1Char('0')),
            QByteArray(200000, 'x') + '\n');
    {
        AuditSessionCatalog catalog(m_root.path());
        catalog.refresh(kNow);
        catalog.refresh(kNow);
        QSignalSpy finished(&catalog, &AuditSessionCatalog::finished);
        ASSERT_TRUE(finished.wait(30000));
        EXPECT_EQ(finished.size(), 1) << "the first pass reports nothing once replaced";
        catalog.refresh(kNow);
    }  // gone while reading: nothing arrives afterwards
    QCoreApplication::processEvents();
}

}  // namespace
