// A hostile engineer (or backend) that plants links in the upload root or the
// staging folder must not get a byte written outside the root, nor have an
// existing file truncated through a part file; part files are never piled up
// without bound, and those an earlier run left behind do not survive a start.

#include "support/platform_skips.h"
#include "upload_test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

namespace {

// Everything below a folder, with each file's bytes, so any change shows.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        entries.insert(path, QFileInfo(path).isFile() ? UploadControllerTest::readFile(path) : QByteArray());
    }
    return entries;
}

// A folder outside the upload root holding a file the attacker wants to
// overwrite; nothing in it may change.
struct Outside {
    QTemporaryDir dir;
    QString victim() const { return dir.path() + QStringLiteral("/victim.txt"); }
};

struct LinkCase {
    const char* name;
    // Plants the links; `id` is the upload's id.
    std::function<void(UploadControllerTest&, const Outside&, const QString& id)> plant;
    QString relativePath;
    // Runs between the chunk and the commit; none when the begin is refused.
    std::function<void(UploadControllerTest&, const Outside&)> beforeCommit;
    const char* errorCode;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkEscapes : public UploadControllerTest, public ::testing::WithParamInterface<LinkCase> {
public:
    QString rootFolder() const { return root(); }
    QString stagingFolder() const { return staging(); }
    QString part(const QString& id) const { return partPath(id); }
};

LinkEscapes& as(UploadControllerTest& t) { return static_cast<LinkEscapes&>(t); }

void link(const QString& target, const QString& at) { ASSERT_TRUE(QFile::link(target, at)) << at.toStdString(); }

const LinkCase kLinkCases[] = {
    {"FolderLinkOutOfTheRoot",
     [](auto& t, const Outside& o, const QString&) { link(o.dir.path(), as(t).rootFolder() + "/evil"); },
     QStringLiteral("evil/pwn.txt"), nullptr, "INVALID_FILENAME"},
    {"FolderLinkDeeperDown",
     [](auto& t, const Outside& o, const QString&) {
         ASSERT_TRUE(QDir().mkpath(as(t).rootFolder() + "/a/b"));
         link(o.dir.path(), as(t).rootFolder() + "/a/b/c");
     },
     QStringLiteral("a\\b\\c\\pwn.txt"), nullptr, "INVALID_FILENAME"},
    // Even a link that stays inside the root is refused: any link on the way is.
    {"FolderLinkWithinTheRoot",
     [](auto& t, const Outside&, const QString&) {
         ASSERT_TRUE(QDir().mkpath(as(t).rootFolder() + "/real"));
         link(as(t).rootFolder() + "/real", as(t).rootFolder() + "/alias");
     },
     QStringLiteral("alias/x.txt"), nullptr, "INVALID_FILENAME"},
    {"PartFileLinkedToAFileOutside",
     [](auto& t, const Outside& o, const QString& id) {
         ASSERT_TRUE(QDir().mkpath(as(t).stagingFolder()));
         link(o.victim(), as(t).part(id));
     },
     QStringLiteral("f.bin"), nullptr, "IO_ERROR"},
    {"PartFileDanglingLinkOutside",
     [](auto& t, const Outside& o, const QString& id) {
         ASSERT_TRUE(QDir().mkpath(as(t).stagingFolder()));
         link(o.dir.path() + "/created-through-link.txt", as(t).part(id));
     },
     QStringLiteral("f.bin"), nullptr, "IO_ERROR"},
    {"StagingFolderLinkedOutside",
     [](auto& t, const Outside& o, const QString&) { link(o.dir.path(), as(t).stagingFolder()); },
     QStringLiteral("f.bin"), nullptr, "IO_ERROR"},
    // The folder was real at UPLOAD_BEGIN and swapped for a link before the commit.
    {"FolderSwappedForALinkBeforeCommit",
     [](auto& t, const Outside&, const QString&) { ASSERT_TRUE(QDir().mkpath(as(t).rootFolder() + "/sub")); },
     QStringLiteral("sub/f.bin"),
     [](auto& t, const Outside& o) {
         ASSERT_TRUE(QDir(as(t).rootFolder() + "/sub").removeRecursively());
         link(o.dir.path(), as(t).rootFolder() + "/sub");
     },
     "INVALID_FILENAME"},
};

TEST_P(LinkEscapes, AreRefusedAndNothingOutsideTheRootChanges)
{
    ORVANE_SKIP_ON_WINDOWS(
        "QFile::link makes a .lnk shortcut on Windows, not a link the system follows (tests/windows plants real ones)");
    const LinkCase& c = GetParam();
    Outside outside;
    ASSERT_TRUE(outside.dir.isValid());
    writeFile(outside.victim(), "the user's own file");
    const QString id = uploadId();
    c.plant(*this, outside, id);
    const auto before = snapshot(outside.dir.path());

    m_controller->onBegin(begin(id, c.relativePath, 5));
    if (c.beforeCommit) {
        EXPECT_TRUE(m_sent.empty());  // accepted
        m_controller->onChunk(UploadChunk{id, 0, QByteArray("owned")});
        settle();
        c.beforeCommit(*this, outside);
    } else {
        m_controller->onChunk(UploadChunk{id, 0, QByteArray("owned")});
    }
    m_controller->onCommit(commit(id));

    EXPECT_EQ(waitForResult(id).dump(),
              QStringLiteral(R"({"type":"UPLOAD_RESULT","uploadId":"%1","ok":false,"errorCode":"%2"})")
                  .arg(id, QLatin1String(c.errorCode))
                  .toStdString());
    settle();
    EXPECT_EQ(messagesOfType("UPLOAD_RESULT").size(), 1u);
    EXPECT_EQ(readFile(outside.victim()), QByteArray("the user's own file"));
    EXPECT_EQ(snapshot(outside.dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(InboundUploadController, LinkEscapes, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UploadControllerTest, AboveTheRootALinkIsTheUsersOwnSetup)
{
    ORVANE_SKIP_ON_WINDOWS(
        "QFile::link makes a .lnk shortcut on Windows, not a link the system follows (tests/windows plants real ones)");
    // The upload root itself may be reached through a link (Downloads moved to
    // another disk); uploads into it still work and report the path as named.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString linkedRoot = m_tmp.path() + QStringLiteral("/linked-root");
    ASSERT_TRUE(QFile::link(elsewhere.path(), linkedRoot));
    m_settings->setUploadRoot(linkedRoot);
    const QString id = uploadId();
    m_controller->onBegin(begin(id, QStringLiteral("in.txt"), 2));
    m_controller->onChunk(UploadChunk{id, 0, QByteArray("ok")});
    m_controller->onCommit(commit(id));
    const OrderedJson result = waitForResult(id);
    EXPECT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["finalPath"], (linkedRoot + QStringLiteral("/in.txt")).toStdString());
    EXPECT_EQ(readFile(elsewhere.path() + QStringLiteral("/in.txt")), QByteArray("ok"));
}

// ---- How many jobs at once -------------------------------------------------------

TEST_F(UploadControllerTest, AtMostSixteenJobsRunAtOnce)
{
    const int limit = InboundUploadController::kMaxActiveJobs;
    ASSERT_EQ(limit, 16);
    for (int n = 1; n <= limit; ++n)
        m_controller->onBegin(begin(uploadId(n), QStringLiteral("job%1.bin").arg(n), 1));
    EXPECT_TRUE(m_sent.empty());
    EXPECT_EQ(m_controller->activeSnapshots().size(), limit);

    const QString extra = uploadId(limit + 1);
    m_controller->onBegin(begin(extra, QStringLiteral("extra.bin"), 1));
    EXPECT_EQ(waitForResult(extra)["errorCode"], "IO_ERROR");
    EXPECT_FALSE(QFileInfo::exists(partPath(extra)));

    // Replacing a running job with the same id does not need a free slot.
    m_controller->onBegin(begin(uploadId(1), QStringLiteral("again.bin"), 1));
    EXPECT_EQ(m_sent.size(), 1u);

    // A finished job frees its slot at once, though it lingers in the table.
    m_controller->onChunk(UploadChunk{uploadId(2), 0, QByteArray("x")});
    m_controller->onCommit(commit(uploadId(2)));
    ASSERT_EQ(waitForResult(uploadId(2))["ok"], true);
    m_sent.clear();
    m_controller->onBegin(begin(extra, QStringLiteral("extra.bin"), 1));
    EXPECT_TRUE(m_sent.empty());
    EXPECT_TRUE(QFileInfo::exists(partPath(extra)));
}

// ---- Part files of an earlier run ---------------------------------------------------

TEST_F(UploadControllerTest, PartFilesOfAnEarlierRunAreRemovedAtStart)
{
    Outside outside;
    ASSERT_TRUE(outside.dir.isValid());
    writeFile(outside.victim(), "keep me");
    m_controller.reset();
    ASSERT_TRUE(QDir().mkpath(staging() + QStringLiteral("/folder.part")));
    writeFile(partPath(uploadId(1)), "half an upload");
    ASSERT_TRUE(QFile::link(outside.victim(), partPath(uploadId(2))));
    writeFile(staging() + QStringLiteral("/notes.txt"), "not a part file");

    m_controller = std::make_unique<InboundUploadController>(
        *m_logger, [this](const OrderedJson& message) { m_sent.push_back(message); }, m_settings.get());

    EXPECT_FALSE(QFileInfo::exists(partPath(uploadId(1))));
    EXPECT_FALSE(QFileInfo(partPath(uploadId(2))).isSymLink());
    EXPECT_EQ(readFile(outside.victim()), QByteArray("keep me"));  // the link went, not its target
    EXPECT_TRUE(QFileInfo(staging() + QStringLiteral("/folder.part")).isDir());
    EXPECT_EQ(readFile(staging() + QStringLiteral("/notes.txt")), QByteArray("not a part file"));

    // The leftover no longer blocks an upload under the same id.
    m_controller->onBegin(begin(uploadId(1), QStringLiteral("fresh.txt"), 1));
    EXPECT_TRUE(m_sent.empty());
}

// A second instance of the program on the same root finds the staging folder
// in use: the first one's part file is live, not a leftover. Once the first has
// ended, what it left is swept at the next start.
TEST_F(UploadControllerTest, ASecondInstanceLeavesTheFirstOnesPartFilesAlone)
{
    const QString running = uploadId(1);
    m_controller->onBegin(begin(running, QStringLiteral("a.bin"), 2));
    settle();
    sendChunks(running, "a", 1);
    settle();
    ASSERT_TRUE(QFile::exists(partPath(running)));

    const auto startInstance = [this] {
        return std::make_unique<InboundUploadController>(
            *m_logger, [](const OrderedJson&) {}, m_settings.get());
    };
    auto second = startInstance();
    second->onBegin(begin(uploadId(2), QStringLiteral("b.bin"), 1));
    settle();
    EXPECT_TRUE(QFile::exists(partPath(running)));
    second.reset();

    m_controller->onChunk(UploadChunk{running, 1, QByteArray("b")});
    m_controller->onCommit(commit(running));
    const OrderedJson result = waitForResult(running);
    EXPECT_EQ(result.value("ok", false), true) << result.dump();

    writeFile(partPath(uploadId(3)), "left by the first instance");
    m_controller.reset();
    auto next = startInstance();
    EXPECT_FALSE(QFile::exists(partPath(uploadId(3))));
}

TEST_F(UploadControllerTest, TheSweepNeverFollowsALinkedStagingFolder)
{
    Outside outside;
    ASSERT_TRUE(outside.dir.isValid());
    writeFile(outside.dir.path() + QStringLiteral("/someone-elses.part"), "theirs");
    m_controller.reset();
    ASSERT_TRUE(QFile::link(outside.dir.path(), staging()));
    m_controller = std::make_unique<InboundUploadController>(
        *m_logger, [this](const OrderedJson& message) { m_sent.push_back(message); }, m_settings.get());
    EXPECT_EQ(readFile(outside.dir.path() + QStringLiteral("/someone-elses.part")), QByteArray("theirs"));
}

TEST_F(UploadControllerTest, AnotherRootsStagingFolderIsSweptWhenFirstUsed)
{
    const QString other = m_tmp.path() + QStringLiteral("/other-root");
    ASSERT_TRUE(QDir().mkpath(other + QStringLiteral("/.orvane_upload")));
    const QString leftover = other + QStringLiteral("/.orvane_upload/") + uploadId(7) + QStringLiteral(".part");
    writeFile(leftover, "stale");
    m_settings->setUploadRoot(other);
    m_controller->onBegin(begin(uploadId(1), QStringLiteral("a.txt"), 1));
    EXPECT_TRUE(m_sent.empty());
    EXPECT_FALSE(QFileInfo::exists(leftover));
}

}  // namespace
