// The result rows of the upload tray: a delivered file by its final name with
// the folder action, a refused or failed one with its reason in words, and the
// tray staying visible for results alone.

#include "platform/os_facts.h"
#include "ui/uploads/upload_result_list.h"
#include "ui/uploads/upload_tray.h"

#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// A final path without an error code marks success; failed() builds the reverse, a code without a
// final path.
UploadOutcome delivered(const QString& relativePath, const QString& finalPath)
{
    return UploadOutcome{QStringLiteral("id-1"), relativePath, finalPath, std::nullopt};
}

UploadOutcome failed(const QString& relativePath, const QString& code, bool refused)
{
    return UploadOutcome{QStringLiteral("id-2"), relativePath, std::nullopt, code, refused};
}

// Collects the result rows that are not explicitly hidden. isHidden() is used because the hosts in
// these tests are never shown, and isVisible() would then be false for each row.
QList<QWidget*> rowsOf(const UploadTray& tray)
{
    QList<QWidget*> rows;
    for (QWidget* row : tray.findChildren<QWidget*>(QStringLiteral("uploadResultRow")))
        if (!row->isHidden())
            rows << row;
    return rows;
}

}  // namespace

// Every code the upload controller can send has words of its own.
TEST(UploadResultTextTest, EveryErrorCodeHasItsOwnSentence)
{
    const QStringList codes{"UPLOAD_DISABLED", "INVALID_FILENAME", "PARENT_DIR_NOT_FOUND", "FILE_ALREADY_EXISTS",
                            "IO_ERROR",        "SEQ_ERROR",        "SIZE_MISMATCH",        "HASH_MISMATCH"};
    QStringList sentences;
    for (const QString& code : codes) {
        const QString sentence = UploadResultList::reasonText(code);
        // An unknown code is echoed inside the sentence, as the last check of this test shows, so
        // finding the code in its own text means it has no wording.
        EXPECT_FALSE(sentence.contains(code)) << code.toStdString() << " has no sentence";
        sentences << sentence;
    }
    // Two codes sharing a sentence would collapse into one here and leave 7 entries against 8
    // codes.
    sentences.removeDuplicates();
    EXPECT_EQ(sentences.size(), codes.size());
    EXPECT_TRUE(UploadResultList::reasonText(QStringLiteral("NEW_CODE")).contains(QStringLiteral("NEW_CODE")));
}

TEST(UploadResultTextTest, StatusAndNameFollowTheOutcome)
{
    // The cases cover both separators in the announced path, the two prefixes chosen by the
    // refused flag, and an empty path, which gets a placeholder name instead of a blank row.
    const struct {
        UploadOutcome outcome;
        QString name;
        QString status;
    } cases[] = {
        // The final name, which may differ from the announced one.
        {delivered(QStringLiteral("docs\\report.pdf"), QStringLiteral("/home/u/Downloads/docs/report.pdf")),
         QStringLiteral("report.pdf"), QStringLiteral("已完成")},
        {failed(QStringLiteral("a/b/setup.exe"), QStringLiteral("FILE_ALREADY_EXISTS"), true),
         QStringLiteral("setup.exe"), QStringLiteral("已拒绝：同名文件已存在，未覆盖")},
        {failed(QStringLiteral("big.iso"), QStringLiteral("HASH_MISMATCH"), false), QStringLiteral("big.iso"),
         QStringLiteral("失败：文件校验（SHA-256）不符")},
        {failed(QString(), QStringLiteral("INVALID_FILENAME"), true), QStringLiteral("（未命名文件）"),
         QStringLiteral("已拒绝：文件名或路径不合法")},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(UploadResultList::fileNameOf(test.outcome), test.name);
        EXPECT_EQ(UploadResultList::statusText(test.outcome), test.status);
    }
}

TEST(UploadTrayResultsTest, ResultsAloneKeepTheTrayShownWithoutTheProgressHeader)
{
    QWidget host;
    auto* tray = new UploadTray(&host);
    EXPECT_TRUE(tray->isHidden());
    // A delivered file's path as this system spells it.
    const QString deliveredPath = kIsWindows ? QStringLiteral("C:\\dl\\a.txt") : QStringLiteral("/dl/a.txt");
    tray->setResults({delivered(QStringLiteral("a.txt"), deliveredPath),
                      failed(QStringLiteral("b.txt"), QStringLiteral("IO_ERROR"), false)});
    EXPECT_FALSE(tray->isHidden());
    EXPECT_FALSE(tray->findChild<QLabel*>(QStringLiteral("uploadTrayTitle"))->isVisibleTo(tray));
    const QList<QWidget*> rows = rowsOf(*tray);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_NE(rows[0]->findChild<QToolButton*>(QStringLiteral("openFolder")), nullptr);
    EXPECT_EQ(rows[1]->findChild<QToolButton*>(QStringLiteral("openFolder")), nullptr);

    QSignalSpy opened(tray, &UploadTray::openFolderRequested);
    QSignalSpy dismissed(tray, &UploadTray::dismissRequested);
    rows[0]->findChild<QToolButton*>(QStringLiteral("openFolder"))->click();
    rows[1]->findChild<QToolButton*>(QStringLiteral("dismiss"))->click();
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(QDir::toNativeSeparators(opened.at(0).at(0).toString()),
              kIsWindows ? QStringLiteral("C:\\dl") : QStringLiteral("/dl"));
    ASSERT_EQ(dismissed.count(), 1);
    EXPECT_EQ(dismissed.at(0).at(0).toInt(), 1);

    tray->setRows({UploadTrayRow{QStringLiteral("c.bin"), 1, 4, QString()}});
    tray->setResults({});
    EXPECT_FALSE(tray->isHidden());
    EXPECT_TRUE(tray->findChild<QLabel*>(QStringLiteral("uploadTrayTitle"))->isVisibleTo(tray));
    tray->setRows({});
    EXPECT_TRUE(tray->isHidden());
}

TEST(UploadTrayResultsTest, TenResultsShowNineRowsAndTheRestCounted)
{
    QWidget host;
    auto* tray = new UploadTray(&host);
    QList<UploadOutcome> results;
    for (int i = 0; i < 10; ++i)
        results << failed(QStringLiteral("f%1").arg(i), QStringLiteral("IO_ERROR"), false);
    tray->setResults(results);
    EXPECT_EQ(rowsOf(*tray).size(), UploadResultList::kMaxRows);
    auto* more = tray->findChild<QToolButton*>(QStringLiteral("uploadResultsMore"));
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->text(), QStringLiteral("+ 1 个更多"));
    // The hidden rows can be seen, and all of them cleared at once.
    more->click();
    QApplication::processEvents();
    EXPECT_EQ(rowsOf(*tray).size(), 10);
    QSignalSpy clearAll(tray, &UploadTray::dismissAllRequested);
    auto* clear = tray->findChild<QToolButton*>(QStringLiteral("uploadResultsClear"));
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->text(), QStringLiteral("全部清除"));
    clear->click();
    EXPECT_EQ(clearAll.count(), 1);
}

// A change to the results changes only the rows it touches: the rows of
// results still shown stay the same widgets (a button keeps its focus, nothing
// is built again), and a row's "移除" names its result's place at the time of
// the press, wherever the row has moved since.
TEST(UploadTrayResultsTest, ChangesTouchOnlyTheirRows)
{
    QWidget host;
    auto* tray = new UploadTray(&host);
    QList<UploadOutcome> results;
    for (int i = 0; i < 4; ++i)
        results << failed(QStringLiteral("f%1").arg(i), QStringLiteral("IO_ERROR"), true);
    tray->setResults(results);
    const QList<QWidget*> before = rowsOf(*tray);
    ASSERT_EQ(before.size(), 4);

    results << failed(QStringLiteral("f4"), QStringLiteral("IO_ERROR"), true);
    tray->setResults(results);
    QApplication::processEvents();
    QList<QWidget*> after = rowsOf(*tray);
    ASSERT_EQ(after.size(), 5);
    EXPECT_EQ(after.mid(0, 4), before) << "rows of unchanged results were built again";

    results.removeFirst();
    tray->setResults(results);
    QApplication::processEvents();
    after = rowsOf(*tray);
    ASSERT_EQ(after.size(), 4);
    EXPECT_EQ(after.mid(0, 3), before.mid(1, 3));
    QSignalSpy dismissed(tray, &UploadTray::dismissRequested);
    auto* dismiss = before[2]->findChild<QToolButton*>(QStringLiteral("dismiss"));
    ASSERT_NE(dismiss, nullptr);
    dismiss->click();
    ASSERT_EQ(dismissed.count(), 1);
    EXPECT_EQ(dismissed.at(0).at(0).toInt(), 1) << "the row of f2 is now the second";
}
