#include "ui/uploads/upload_tray.h"
#include "ui_test_support.h"

#include <QLabel>
#include <QProgressBar>
#include <gtest/gtest.h>

namespace {

struct SizeCase {
    qint64 bytes;
    const char* text;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.bytes << " bytes"; }

class HumanSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(HumanSize, ReadsAsPeopleExpect)
{
    EXPECT_EQ(UploadTray::humanSize(GetParam().bytes), QString::fromUtf8(GetParam().text));
}

// The unit is picked from the exact byte count before rounding, which is why one byte below a
// megabyte reads 1024.0KB and not 1.0MB. Gigabytes get two decimals and are the largest unit, so 5
// * 1024 GB reads 5120.00GB. The byte count goes into the test name to keep the names unique.
INSTANTIATE_TEST_SUITE_P(Boundaries, HumanSize,
                         ::testing::Values(SizeCase{0, "0B"}, SizeCase{512, "512B"}, SizeCase{1023, "1023B"},
                                           SizeCase{1024, "1.0KB"}, SizeCase{1536, "1.5KB"},
                                           SizeCase{1048575, "1024.0KB"}, SizeCase{1048576, "1.0MB"},
                                           SizeCase{12582912, "12.0MB"}, SizeCase{1073741823, "1024.0MB"},
                                           SizeCase{1073741824, "1.00GB"}, SizeCase{1342177280, "1.25GB"},
                                           SizeCase{5497558138880, "5120.00GB"}),
                         [](const auto& info) { return "bytes" + std::to_string(info.param.bytes); });

TEST(UploadTrayNames, FileNameIsTheLastComponentOfEitherSlash)
{
    // A forward slash wins wherever one exists; a backslash separates only in paths without any.
    // So a/b\c.txt gives b\c.txt, and a path ending in a slash gives an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"dir\\sub\\report.pdf", "report.pdf"},
        {"dir/sub/report.pdf", "report.pdf"},
        {"report.pdf", "report.pdf"},
        {"a\\b/c.txt", "c.txt"},
        {"a/b\\c.txt", "b\\c.txt"},
        {"folder/", ""},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(UploadTray::fileNameOf(QString::fromUtf8(path)), QString::fromUtf8(name)) << path;
}

TEST(UploadTrayPercent, RowPercentIsTheIntegerPartAndExact)
{
    // 29 and 57 catch arithmetic in doubles, where 0.57 * 100 comes out just below 57 and would be
    // cut to 56. An expected size of 0 gives 0 instead of a division, and 7 of 4 is held at 100.
    const struct {
        qint64 received, expected;
        int percent;
    } cases[] = {{999, 1000, 99}, {29, 100, 29}, {57, 100, 57}, {0, 0, 0}, {5, 0, 0}, {7, 4, 100}, {4, 4, 100}};
    for (const auto& c : cases)
        EXPECT_EQ((UploadTrayRow{{}, c.received, c.expected, {}}.percent()), c.percent)
            << c.received << "/" << c.expected;
}

TEST(UploadTrayPercent, OverallSumsAllUploadsUnclamped)
{
    // Bytes are summed before dividing: 3 of 8 is 37.5, cut to 37. Unlike the percentage of a
    // single row, the overall one may pass 100.
    EXPECT_EQ(UploadTray::overallPercent({{"a", 3, 4, {}}, {"b", 0, 4, {}}}), 37);
    EXPECT_EQ(UploadTray::overallPercent({{"a", 5, 4, {}}}), 125);
    EXPECT_EQ(UploadTray::overallPercent({{"a", 0, 0, {}}}), 0);
    EXPECT_EQ(UploadTray::overallPercent({}), 0);
}

class UploadTrayTest : public ::testing::Test {
protected:
    // The tray belongs to its host, which deletes it. The host has to be shown because label()
    // relies on isVisible().
    void SetUp() override
    {
        host.resize(600, 400);
        tray = new UploadTray(&host);
        host.show();
    }
    // Hidden rows would be counted too, so an empty list means that the rows do not exist, not
    // merely that they are out of sight.
    QList<QWidget*> rowWidgets() const
    {
        QList<QWidget*> rows;
        for (QWidget* w : tray->findChildren<QWidget*>(QStringLiteral("uploadTrayRow")))
            rows << w;
        return rows;
    }
    // A missing label and an invisible one both give an empty string, so comparing with QString()
    // means "not shown".
    QString label(const char* name) const
    {
        auto* l = tray->findChild<QLabel*>(QString::fromLatin1(name));
        return l && l->isVisible() ? l->text() : QString();
    }

    QWidget host;
    UploadTray* tray = nullptr;
};

TEST_F(UploadTrayTest, NoUploadTakesNoSpace)
{
    tray->setRows({});
    EXPECT_TRUE(tray->isHidden());
    tray->setRows({{"x", 1, 2, {}}});
    EXPECT_FALSE(tray->isHidden());
    tray->setRows({});
    EXPECT_TRUE(tray->isHidden());
}

TEST_F(UploadTrayTest, CollapsedShowsCountAndOverallPercent)
{
    tray->setRows({{"dir/a.bin", 3, 4, {}}, {"b.bin", 0, 4, {}}});
    EXPECT_EQ(label("uploadTrayTitle"), QStringLiteral("正在上传 (2)"));
    EXPECT_EQ(label("uploadTraySummary"), QStringLiteral("37%"));
    EXPECT_TRUE(rowWidgets().isEmpty());
}

TEST_F(UploadTrayTest, ExpandedListsNineRowsAndTheRest)
{
    QList<UploadTrayRow> rows;
    for (int i = 0; i < 10; ++i)
        rows.append({QStringLiteral("dir\\file%1.txt").arg(i), 0, 2048, {}});
    tray->setRows(rows);
    QSignalSpy expanded(tray, &UploadTray::expandedChanged);
    // The click goes to the title's parent widget, the header, and not to the label itself.
    QTest::mouseClick(tray->findChild<QLabel*>(QStringLiteral("uploadTrayTitle"))->parentWidget(), Qt::LeftButton);
    ASSERT_EQ(expanded.count(), 1);
    ASSERT_TRUE(tray->isExpanded());
    QApplication::processEvents();

    const QList<QWidget*> shown = rowWidgets();
    ASSERT_EQ(shown.size(), 9);
    EXPECT_EQ(shown[0]->findChild<QLabel*>(QStringLiteral("index"))->text(), QStringLiteral("1"));
    EXPECT_EQ(shown[8]->findChild<QLabel*>(QStringLiteral("index"))->text(), QStringLiteral("9"));
    EXPECT_EQ(shown[0]->findChild<QLabel*>(QStringLiteral("name"))->property("fullText").toString(),
              QStringLiteral("file0.txt"));
    EXPECT_EQ(label("uploadTrayMore"), QStringLiteral("+ 1 个更多"));
    EXPECT_EQ(label("uploadTraySummary"), QString());  // the percentage shows only while collapsed
    EXPECT_EQ(label("uploadTrayTitle"), QStringLiteral("正在上传 (10)"));

    // Exactly nine rows fit without a remainder, so the "more" label has to disappear.
    rows.removeLast();
    tray->setRows(rows);
    EXPECT_EQ(rowWidgets().size(), 9);
    EXPECT_EQ(label("uploadTrayMore"), QString());
}

TEST_F(UploadTrayTest, RowShowsSizeBarAndPercent)
{
    tray->setExpanded(true);
    // An empty file stays at 0%, and a file one byte short of 1 GiB already reads 1.00GB but only
    // 99%, since sizes are rounded and percentages cut.
    tray->setRows({{"empty.txt", 0, 0, {}}, {"big.iso", 1073741823, 1073741824, QStringLiteral("接收中")}});
    const QList<QWidget*> shown = rowWidgets();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0]->findChild<QLabel*>(QStringLiteral("size"))->text(), QStringLiteral("0B"));
    EXPECT_EQ(shown[0]->findChild<QProgressBar*>(QStringLiteral("bar"))->value(), 0);
    EXPECT_EQ(shown[0]->findChild<QLabel*>(QStringLiteral("percent"))->text(), QStringLiteral("0%"));
    EXPECT_EQ(shown[1]->findChild<QLabel*>(QStringLiteral("size"))->text(), QStringLiteral("1.00GB"));
    EXPECT_EQ(shown[1]->findChild<QLabel*>(QStringLiteral("percent"))->text(), QStringLiteral("99%"));
    EXPECT_EQ(shown[1]->toolTip(), QStringLiteral("接收中"));
}

}  // namespace

namespace {

// On a wide window a file's progress stays beside its name, not at the far edge.
TEST(UploadTrayWidth, ProgressStaysBesideTheNameOnAWideWindow)
{
    QWidget host;
    host.resize(1900, 300);
    auto* tray = new UploadTray(&host);
    tray->setGeometry(0, 0, 1900, 300);
    tray->setRows({UploadTrayRow{QStringLiteral("big.iso"), 10, 100, QString()}});
    tray->setExpanded(true);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
    QWidget* row = tray->findChild<QWidget*>(QStringLiteral("uploadTrayRow"));
    ASSERT_NE(row, nullptr);
    QWidget* name = row->findChild<QWidget*>(QStringLiteral("name"));
    QWidget* percent = row->findChild<QWidget*>(QStringLiteral("percent"));
    ASSERT_TRUE(name && percent);
    EXPECT_LE(row->width(), UploadTray::kMaxContentWidth);
    EXPECT_LT(percent->geometry().right() - name->geometry().left(), UploadTray::kMaxContentWidth);
    EXPECT_GT(name->width(), 100) << "the name still has room";
}

}  // namespace
