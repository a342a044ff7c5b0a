#include "services/audit/audit_logger.h"
#include "support/platform_skips.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Counted in seconds: makeFile takes milliseconds, hence the * 1000 in its arguments, while
// addSecs takes multiples of this as they are.
constexpr qint64 kDay = 24 * 60 * 60;

class AuditRetentionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_logger.setClock([this] { return m_now; });
    }

    QString documents() const { return m_dir.path() + QStringLiteral("/documents"); }
    QString at(const QString& relative) const { return documents() + QLatin1Char('/') + relative; }

    // Creates the file with its modification time `age` before now.
    void makeFile(const QString& relative, qint64 ageMs)
    {
        const QString path = at(relative);
        // An ASSERT here leaves only this helper and not the calling test, which goes on with the
        // failure recorded.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.flush();  // a write at close would set the time anew
        ASSERT_TRUE(file.setFileTime(m_now.addMSecs(-ageMs), QFileDevice::FileModificationTime));
    }

    void prune()
    {
        // The spy is connected before the pass starts, and wait() accepts only a signal that
        // arrives while it runs. A pruneFinished emitted inside pruneOldData() would therefore
        // time out here.
        QSignalSpy finished(&m_logger, &AuditLogger::pruneFinished);
        m_logger.pruneOldData();
        ASSERT_TRUE(finished.wait(30000));
    }

    bool exists(const QString& relative) const { return QFileInfo::exists(at(relative)); }

    QTemporaryDir m_dir;
    // Millisecond-exact and away from any time-zone change.
    QDateTime m_now = QDateTime::fromMSecsSinceEpoch(1717243200123);
    // Declared last because documents() reads m_dir in this initializer, and so that the logger,
    // whose clock reads m_now, is destroyed first.
    AuditLogger m_logger{documents()};
};

struct AgeCase {
    const char* path;
    qint64 ageMs;
    bool kept;
};

TEST_F(AuditRetentionTest, DeletesFilesModifiedBeforeTheCutoff)
{
    // 90 days are 7,776,000,000 ms. A file of exactly that age stays and one 1000 ms older goes,
    // so the comparison with the cutoff is strict.
    const qint64 cutoff = 90 * kDay * 1000;
    const std::vector<AgeCase> cases{
        {"orvane/logs/2024/02/01/session_a.jsonl", 91 * kDay * 1000, false},
        {"orvane/logs/2024/02/01/session_b.jsonl", 89 * kDay * 1000, true},
        {"orvane/logs/2024/02/01/exactly_cutoff.jsonl", cutoff, true},
        {"orvane/logs/2024/02/01/just_before_cutoff.jsonl", cutoff + 1000, false},
        {"orvane/logs/notes.txt", 400 * kDay * 1000, false},
        {"orvane/logs/.hidden", 400 * kDay * 1000, false},
        {"orvane/voice/2024/01/01/voice_1.wav", 100 * kDay * 1000, false},
        {"orvane/voice/2024/05/30/voice_2.wav", 1 * kDay * 1000, true},
        {"orvane/other/old.jsonl", 400 * kDay * 1000, true},  // outside the pruned roots
        {"old_document.txt", 400 * kDay * 1000, true},
    };
    for (const AgeCase& c : cases)
        makeFile(QString::fromLatin1(c.path), c.ageMs);
    prune();
    for (const AgeCase& c : cases)
        EXPECT_EQ(exists(QString::fromLatin1(c.path)), c.kept) << c.path;
}

TEST_F(AuditRetentionTest, RemovesEmptiedFolderChainsButKeepsRootsAndLiveFolders)
{
    makeFile(QStringLiteral("orvane/logs/2023/01/05/old.jsonl"), 400 * kDay * 1000);
    makeFile(QStringLiteral("orvane/logs/2023/02/07/recent.jsonl"), 1 * kDay * 1000);  // old year, recent file
    makeFile(QStringLiteral("orvane/logs/2022/12/31/old.jsonl"), 500 * kDay * 1000);
    makeFile(QStringLiteral("orvane/voice/2022/11/11/old.wav"), 500 * kDay * 1000);
    // A chain that never held a file has to go too, so removal cannot depend on having just
    // deleted something inside.
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("orvane/logs/2021/empty/deeper"))));
    prune();
    EXPECT_FALSE(exists(QStringLiteral("orvane/logs/2023/01")));
    EXPECT_TRUE(exists(QStringLiteral("orvane/logs/2023/02/07/recent.jsonl")));
    EXPECT_FALSE(exists(QStringLiteral("orvane/logs/2022")));
    EXPECT_FALSE(exists(QStringLiteral("orvane/logs/2021")));
    EXPECT_FALSE(exists(QStringLiteral("orvane/voice/2022")));
    EXPECT_TRUE(QFileInfo(at(QStringLiteral("orvane/logs"))).isDir());
    // The voice root lost everything in it, so this is the check that an emptied root stays; logs
    // still holds 2023/02/07.
    EXPECT_TRUE(QFileInfo(at(QStringLiteral("orvane/voice"))).isDir());
}

TEST_F(AuditRetentionTest, LeavesSymbolicLinksAndWhatTheyPointAtAlone)
{
    ORVANE_SKIP_ON_WINDOWS("QFile::link makes a .lnk shortcut on Windows, not a link the system follows");
    QTemporaryDir outside;
    const QString outsideFile = outside.path() + QStringLiteral("/old.jsonl");
    QFile file(outsideFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.setFileTime(m_now.addSecs(-400 * kDay), QFileDevice::FileModificationTime));
    file.close();

    makeFile(QStringLiteral("orvane/logs/2024/01/01/old.jsonl"), 400 * kDay * 1000);
    ASSERT_TRUE(QFile::link(outside.path(), at(QStringLiteral("orvane/logs/linked_dir"))));
    ASSERT_TRUE(QFile::link(outsideFile, at(QStringLiteral("orvane/logs/2024/01/01/linked_file.jsonl"))));
    prune();

    EXPECT_TRUE(QFileInfo::exists(outsideFile));
    EXPECT_TRUE(QFileInfo(at(QStringLiteral("orvane/logs/linked_dir"))).isSymLink());
    EXPECT_TRUE(QFileInfo(at(QStringLiteral("orvane/logs/2024/01/01/linked_file.jsonl"))).isSymLink());
    EXPECT_FALSE(exists(QStringLiteral("orvane/logs/2024/01/01/old.jsonl")));
    EXPECT_TRUE(exists(QStringLiteral("orvane/logs/2024/01/01")));  // the link keeps its folder
}

TEST_F(AuditRetentionTest, MissingRootsOrDocumentsEndQuietly)
{
    prune();  // neither root exists
    makeFile(QStringLiteral("orvane/voice/a.wav"), 400 * kDay * 1000);
    prune();  // only the voice root exists
    EXPECT_FALSE(exists(QStringLiteral("orvane/voice/a.wav")));

    AuditLogger noDocuments{QString()};
    QSignalSpy finished(&noDocuments, &AuditLogger::pruneFinished);
    // With a null documents path there is nothing to walk, yet the finish signal must still come,
    // or a caller waiting for it would hang.
    noDocuments.pruneOldData();
    EXPECT_TRUE(finished.wait(30000));
}

// The pass works in slices: the event loop keeps running while it goes on.
TEST_F(AuditRetentionTest, LargeTreeIsPrunedWithoutHoldingTheLoop)
{
    // Each file gets a folder of its own: i = 13 gives 2023/2/13/f.jsonl. That makes 600 files in
    // 600 folders below 12 parents.
    for (int i = 0; i < 600; ++i)
        makeFile(QStringLiteral("orvane/logs/2023/%1/%2/f.jsonl").arg(i % 12 + 1).arg(i), 400 * kDay * 1000);
    QSignalSpy finished(&m_logger, &AuditLogger::pruneFinished);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    // A zero interval fires on each turn of the event loop, so the tick count shows whether the
    // loop kept turning during the pass.
    ticker.start(0);
    m_logger.pruneOldData();
    EXPECT_EQ(finished.count(), 0) << "the pass returned before doing the work";
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_GT(ticks, 1);
    EXPECT_FALSE(exists(QStringLiteral("orvane/logs/2023")));
}

}  // namespace
