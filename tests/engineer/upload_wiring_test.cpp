// Engineer uploads reach the upload controller with the stored settings, and the
// upload folder field shows where they land.

#include "support/session_harness.h"

#include "services/engineer/backend_connection.h"
#include "services/uploads/inbound_upload_controller.h"
#include "services/uploads/upload_settings_store.h"

#include <QDir>
#include <QUuid>

using namespace ctltest;

// Each case drives the two sessions against the fake backend, with no window.
using EngineerUploadTest = SessionTest;

namespace {

void storeSettings(const Paths& paths, bool allow, const std::optional<QString>& root)
{
    UploadSettingsStore store(paths);
    store.setAllowUpload(allow);
    store.setUploadRoot(root);
    ASSERT_TRUE(store.save().ok());
}

std::optional<nlohmann::json> resultFor(const FakeBackendConnection& peer, const std::string& uploadId)
{
    for (const nlohmann::json& result : framesOfType(peer, "UPLOAD_RESULT"))
        if (result.value("uploadId", "") == uploadId)
            return result;
    return std::nullopt;
}

}  // namespace

TEST_F(EngineerUploadTest, UploadFolderFieldShowsTheDefaultWhenNoneIsStored)
{
    h.create();
    h.startAndWaitReady();
    EXPECT_EQ(c().engineer().uploadRootField(), QDir::toNativeSeparators(h.paths().downloadsDir));
    EXPECT_TRUE(c().engineer().allowUpload());
}

TEST_F(EngineerUploadTest, UploadGoesThroughTheLinkIntoTheStoredFolder)
{
    const QString root = h.root() + QStringLiteral("/incoming");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/docs")));  // no folders are made for uploads
    storeSettings(h.paths(), true, root);
    h.create();
    h.startAndWaitReady();
    EXPECT_EQ(c().engineer().uploadRootField(), root);
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);

    const QString uploadId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QByteArray content = QByteArray("第一块") + QByteArray(1000, 'x') + QByteArray("最后");
    peer->sendJson({{"type", "UPLOAD_BEGIN"},
                    {"uploadId", uploadId.toStdString()},
                    {"relativePath", "docs/report.txt"},
                    {"bytesExpected", content.size()}});
    peer->sendBinary(uploadChunkFrame(uploadId, 0, content.left(500)));
    peer->sendBinary(uploadChunkFrame(uploadId, 1, content.mid(500)));
    peer->sendJson({{"type", "UPLOAD_COMMIT"}, {"uploadId", uploadId.toStdString()}});

    ASSERT_TRUE(waitUntil([&] { return resultFor(*peer, uploadId.toStdString()).has_value(); }));
    const nlohmann::json result = *resultFor(*peer, uploadId.toStdString());
    ASSERT_EQ(result.value("ok", false), true) << result.dump();
    const QString finalPath = QString::fromStdString(result.value("finalPath", ""));
    EXPECT_EQ(QDir::cleanPath(QDir::fromNativeSeparators(finalPath)), root + QStringLiteral("/docs/report.txt"));
    EXPECT_EQ(readFile(root + QStringLiteral("/docs/report.txt")), content);
}

TEST_F(EngineerUploadTest, UploadsRefusedByTheStoredSettingsAreAnsweredSo)
{
    storeSettings(h.paths(), false, std::nullopt);
    ASSERT_TRUE(QDir().mkpath(h.paths().downloadsDir));
    h.create();
    h.startAndWaitReady();
    EXPECT_FALSE(c().engineer().allowUpload());
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);

    const QString uploadId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    peer->sendJson({{"type", "UPLOAD_BEGIN"},
                    {"uploadId", uploadId.toStdString()},
                    {"relativePath", "a.txt"},
                    {"bytesExpected", 1}});
    ASSERT_TRUE(waitUntil([&] { return resultFor(*peer, uploadId.toStdString()).has_value(); }));
    EXPECT_EQ(resultFor(*peer, uploadId.toStdString())->value("errorCode", ""), "UPLOAD_DISABLED");

    // Allowing them from the settings panel takes effect at once and is stored.
    c().engineer().setAllowUpload(true);
    UploadSettingsStore reread(h.paths());
    reread.load();
    EXPECT_TRUE(reread.allowUpload());
    const QString second = QUuid::createUuid().toString(QUuid::WithoutBraces);
    peer->sendJson({{"type", "UPLOAD_BEGIN"}, {"uploadId", second.toStdString()}, {"relativePath", "a.txt"}});
    peer->sendJson({{"type", "UPLOAD_COMMIT"}, {"uploadId", second.toStdString()}});
    ASSERT_TRUE(waitUntil([&] { return resultFor(*peer, second.toStdString()).has_value(); }));
    EXPECT_EQ(resultFor(*peer, second.toStdString())->value("ok", false), true);
    EXPECT_TRUE(QFile::exists(h.paths().downloadsDir + QStringLiteral("/a.txt")));
}

TEST_F(EngineerUploadTest, TheLinkStopsReadingWhileTheUploadWritersAreBehind)
{
    h.create();
    h.startAndWaitReady();
    ASSERT_TRUE(QDir().mkpath(h.paths().downloadsDir));
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);
    InboundUploadController* uploads = h.uploads();

    Q_EMIT uploads->writeBacklogChanged(true);
    EXPECT_TRUE(h.engineerLink().isReadingPaused());
    const QString uploadId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    peer->sendJson({{"type", "UPLOAD_BEGIN"},
                    {"uploadId", uploadId.toStdString()},
                    {"relativePath", "late.txt"},
                    {"bytesExpected", 9}});
    peer->sendBinary(uploadChunkFrame(uploadId, 0, "held back"));
    peer->sendJson({{"type", "UPLOAD_COMMIT"}, {"uploadId", uploadId.toStdString()}});
    // Nothing can show that a paused link reads nothing but a while of it: the frames have left the backend,
    // and a link that read them would have answered the commit within this.
    ASSERT_TRUE(waitUntil([&] { return peer->unsentBytes() == 0; }));
    QTest::qWait(100);
    EXPECT_FALSE(resultFor(*peer, uploadId.toStdString()).has_value());

    Q_EMIT uploads->writeBacklogChanged(false);
    EXPECT_FALSE(h.engineerLink().isReadingPaused());
    ASSERT_TRUE(waitUntil([&] { return resultFor(*peer, uploadId.toStdString()).has_value(); }));
    const nlohmann::json result = *resultFor(*peer, uploadId.toStdString());
    EXPECT_EQ(result.value("ok", false), true) << result.dump();
    EXPECT_EQ(readFile(h.paths().downloadsDir + QStringLiteral("/late.txt")), QByteArray("held back")) << result.dump();
}

// What an earlier run left in the staging folder of a configured root is gone
// once the window has started, before any upload arrives.
TEST_F(EngineerUploadTest, LeftoversOfAConfiguredRootGoAtStart)
{
    const QString root = h.root() + QStringLiteral("/incoming");
    const QString staging = root + QStringLiteral("/.orvane_upload");
    ASSERT_TRUE(QDir().mkpath(staging));
    QFile leftover(staging + QStringLiteral("/earlier.part"));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    storeSettings(h.paths(), true, root);
    h.create();
    h.startAndWaitReady();
    EXPECT_EQ(c().engineer().uploadRootField(), root);
    EXPECT_FALSE(QFile::exists(leftover.fileName()));
}
