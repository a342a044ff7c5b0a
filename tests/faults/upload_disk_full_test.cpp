// The upload root's file system fills up: the job fails with IO_ERROR, its part
// file goes, nothing else in the root changes, and once there is room again the
// next upload lands normally.

#include "fault_support.h"

#include "services/uploads/inbound_upload_controller.h"
#include "services/uploads/upload_settings_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

using namespace ctltest;
using namespace faults;

namespace {

// Runs one scenario once per DiskFullCase, with a small tmpfs mounted as the upload root. The test
// mounts and seeds the disk, fills it if the case says so, stores the root in the settings and
// only then creates the controller. Frames go out over a fake engineer connection and the outcome
// is read back from its UPLOAD_RESULT frames. A listing of the root from before the failing upload
// is the baseline for the one after it.
struct DiskFullCase {
    const char* name;
    bool fullBeforeUpload;  // else the announced file is larger than the disk
};

void PrintTo(const DiskFullCase& c, std::ostream* os) { *os << c.name; }

class UploadDiskFullTest : public ::testing::TestWithParam<DiskFullCase> {
protected:
    ControllerHarness h;
    MainScreenController& c() { return h.controller(); }
};

void storeRoot(const Paths& paths, const QString& root)
{
    UploadSettingsStore store(paths);
    store.setAllowUpload(true);
    store.setUploadRoot(root);
    ASSERT_TRUE(store.save().ok());
}

// Steps of 7 visit all 26 letters before repeating: a, h, o, v, c and so on. A 64 KiB chunk is no
// multiple of 26, so the second chunk starts with 'i', and swapped chunks would show up in the
// content comparison.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + (i * 7) % 26);
    return bytes;
}

void sendUpload(FakeBackendConnection& peer, const QString& id, const QString& relativePath, const QByteArray& content,
                qsizetype chunkSize)
{
    sendBegin(peer, id, relativePath, content.size());
    quint32 seq = 0;
    // mid() stops at the end of the content, so the last chunk may be short: 300 * 1024 + 5 bytes
    // go out as four full 64 KiB chunks and one of 45061 bytes.
    for (qsizetype at = 0; at < content.size(); at += chunkSize)
        peer.sendBinary(uploadChunkFrame(id, seq++, content.mid(at, chunkSize)));
    sendCommit(peer, id);
}

}  // namespace

TEST_P(UploadDiskFullTest, FailsWithIoErrorAndLeavesTheRootAsItWas)
{
    const QString root = h.root() + QStringLiteral("/incoming");
    TmpfsMount disk(root, 2048);
    SKIP_UNLESS_MOUNTED(disk);
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/docs")));
    {
        QFile keep(root + QStringLiteral("/docs/keep.txt"));
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
        keep.write("already here\n");
    }
    if (GetParam().fullBeforeUpload) {
        ASSERT_TRUE(disk.fill());
    }
    storeRoot(h.paths(), root);
    h.create();
    h.startAndWaitReady();
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);
    const QStringList before = listing(root);

    const QString failing = newUploadId();
    sendUpload(*peer, failing, QStringLiteral("docs/big.bin"), pattern(3 * 1024 * 1024), 64 * 1024);
    ASSERT_TRUE(waitUntil([&] { return resultFor(*peer, failing).has_value(); }));
    const nlohmann::json result = *resultFor(*peer, failing);
    EXPECT_EQ(result.value("ok", true), false) << result.dump();
    EXPECT_EQ(result.value("errorCode", ""), "IO_ERROR") << result.dump();
    ASSERT_TRUE(waitUntil([&] { return h.uploads()->activeSnapshots().isEmpty(); }));
    EXPECT_EQ(framesOfType(*peer, "UPLOAD_RESULT").size(), 1u);

    // The staging folder may stay (it was made for the upload), with the lock the
    // running program holds there; no part file does.
    QStringList after = listing(root);
    const QString lock = InboundUploadController::kStagingFolderName + QLatin1Char('/')
        + InboundUploadController::kStagingLockName + QLatin1Char(':');
    after.removeIf([&](const QString& entry) { return entry.startsWith(lock); });
    EXPECT_EQ(after, before);
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/docs/big.bin")));

    // With room again, the next upload goes through whole.
    QFile::remove(root + QStringLiteral("/filler.bin"));
    const QString next = newUploadId();
    const QByteArray content = pattern(300 * 1024 + 5);
    sendUpload(*peer, next, QStringLiteral("docs/next.bin"), content, 64 * 1024);
    ASSERT_TRUE(waitUntil([&] { return resultFor(*peer, next).has_value(); }));
    EXPECT_EQ(resultFor(*peer, next)->value("ok", false), true) << resultFor(*peer, next)->dump();
    EXPECT_EQ(readFile(root + QStringLiteral("/docs/next.bin")), content);
    EXPECT_EQ(readFile(root + QStringLiteral("/docs/keep.txt")), QByteArray("already here\n"));
    EXPECT_EQ(c().engineer().state(), SessionState::registered);
    h.controller().dispose();
}

INSTANTIATE_TEST_SUITE_P(Faults, UploadDiskFullTest,
                         ::testing::Values(DiskFullCase{"FillsUpMidUpload", false}, DiskFullCase{"AlreadyFull", true}),
                         [](const auto& info) { return std::string(info.param.name); });
