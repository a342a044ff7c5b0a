// The audit log's disk fails during an engineer session: what cannot be written
// is lost, the session goes on untouched, and once the disk has room again the
// log carries on with whole entries.

#include "fault_support.h"

#include "services/audit/audit_logger.h"

#include <QDir>
#include <QFile>
#include <QProcess>

using namespace ctltest;

// Each case drives a real controller against the fake backend.
using AuditDiskFailureTest = ControllerTest;
using namespace faults;

namespace {

void sendInput(FakeBackendConnection* peer, const QByteArray& bytes)
{
    peer->sendJson({{"type", "INPUT"}, {"data", bytes.toBase64().toStdString()}});
}

void engineerSays(FakeBackendConnection* peer, const char* chatId, const char* content)
{
    peer->sendJson({{"type", "HUMAN_CHAT_MSG"}, {"chatId", chatId}, {"role", "engineer"}, {"content", content}});
}

// Leaves `pages` pages free on a filled disk by shrinking the filler.
bool leaveFree(const QString& filler, qint64 pages)
{
    QFile file(filler);
    return file.resize(file.size() - pages * 4096);
}

}  // namespace

TEST_F(AuditDiskFailureTest, AuditDiskFillingUpLosesEntriesButNotTheSession)
{
    const QString logs = h.paths().documentsDir + QStringLiteral("/orvane/logs");
    TmpfsMount disk(logs, 64);
    SKIP_UNLESS_MOUNTED(disk);
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);
    h.joinEngineer(peer);
    ASSERT_TRUE(waitUntil([&] { return !c().engineer().logPath().isEmpty(); }));
    const QString logPath = c().engineer().logPath();

    // One page left: a burst of output fills it partway through an entry.
    ASSERT_TRUE(disk.fill());
    ASSERT_TRUE(leaveFree(logs + QStringLiteral("/filler.bin"), 1));
    sendInput(peer, "seq 100000 104000; echo burst-$((1+1))\n");
    ASSERT_TRUE(waitUntil([&] { return shellOutput(*peer).contains("burst-2"); }));
    engineerSays(peer, "e-full", "磁盘已满时的消息");
    ASSERT_TRUE(waitUntil([&] { return c().engineer().messages().size() == 1; }));
    h.clock().step(Timing{}.auditFlush);  // the flush tick meets the full disk

    // Room again: the log picks up where it can.
    ASSERT_TRUE(QFile::remove(logs + QStringLiteral("/filler.bin")));
    engineerSays(peer, "e-after", "恢复之后");
    ASSERT_TRUE(waitUntil([&] { return c().engineer().messages().size() == 2; }));
    sendInput(peer, "echo still-$((2+3)); exit 4\n");
    ASSERT_TRUE(waitUntil([&] { return !framesOfType(*peer, "SESSION_END").empty(); }));
    EXPECT_EQ(framesOfType(*peer, "SESSION_END").front().value("exitCode", -1), 4);
    EXPECT_TRUE(shellOutput(*peer).contains("still-5"));
    EXPECT_EQ(c().engineer().status(), QStringLiteral("会话已结束（退出码: 4）"));

    // Every line in the file is a whole entry (what met the full disk may be
    // gone, SESSION_START included); the ones written after the disk had room
    // are there.
    const QByteArray text = readFile(logPath);
    ASSERT_FALSE(text.isEmpty());
    std::vector<std::string> types;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        const auto entry = nlohmann::json::parse(line.toStdString(), nullptr, false);
        ASSERT_TRUE(entry.is_object()) << "broken line: " << line.left(200).toStdString();
        types.push_back(entry.value("type", ""));
    }
    EXPECT_EQ(types.back(), "SESSION_END");
    bool afterFound = false;
    for (const Json& chat : entriesOfType(logPath, "CHAT_MESSAGE"))
        afterFound = afterFound || chat.value("chatId", "") == "e-after";
    EXPECT_TRUE(afterFound);
}

// A disk that refuses even the log file: the session starts and runs without a
// log.
TEST_F(AuditDiskFailureTest, AuditFolderThatCannotBeWrittenLeavesTheSessionRunning)
{
    const QString logs = h.paths().documentsDir + QStringLiteral("/orvane/logs");
    TmpfsMount disk(logs, 16);
    SKIP_UNLESS_MOUNTED(disk);
    // A read-only remount refuses every new folder and file.
    ASSERT_EQ(QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), logs}),
              0);
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);
    h.joinEngineer(peer);
    sendInput(peer, "echo ok-$((3+4))\n");
    ASSERT_TRUE(waitUntil([&] { return shellOutput(*peer).contains("ok-7"); }));
    engineerSays(peer, "e-1", "你好");
    ASSERT_TRUE(waitUntil([&] { return c().engineer().messages().size() == 1; }));
    sendInput(peer, "exit 0\n");
    ASSERT_TRUE(waitUntil([&] { return !framesOfType(*peer, "SESSION_END").empty(); }));
    EXPECT_EQ(framesOfType(*peer, "SESSION_END").front().value("exitCode", -1), 0);
    EXPECT_FALSE(c().auditLog().hasOpenSession());
}
