// The window keeps how each upload of an engineer session ended, after the
// upload controller has forgotten the job, until the user dismisses it or the
// next engineer joins.

#include "support/session_harness.h"

#include "services/uploads/inbound_upload_controller.h"
#include "support/platform_skips.h"

#include <QDir>
#include <QTimer>
#include <QUuid>

using namespace ctltest;

// Each case drives the two sessions against the fake backend, with no window.
using EngineerUploadTest = SessionTest;

namespace {

std::string newUploadId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

void beginUpload(FakeBackendConnection* peer, const std::string& id, const char* path, qint64 size)
{
    peer->sendJson({{"type", "UPLOAD_BEGIN"}, {"uploadId", id}, {"relativePath", path}, {"bytesExpected", size}});
}

void pushFile(FakeBackendConnection* peer, const std::string& id, const char* path, const QByteArray& content,
              qint64 announced)
{
    beginUpload(peer, id, path, announced);
    peer->sendBinary(uploadChunkFrame(QString::fromStdString(id), 0, content));
    peer->sendJson({{"type", "UPLOAD_COMMIT"}, {"uploadId", id}});
}

}  // namespace

TEST_F(EngineerUploadTest, UploadResultsOutliveTheJobsUntilDismissedOrTheNextSession)
{
    ORVANE_SKIP_ON_WINDOWS("types /bin/sh command lines into the engineer's shell");
    HarnessOptions options;
    // The shell's exit must cancel the reconnect wait that the engineer's
    // leaving starts, before that wait is over.
    options.timing.reconnectSecond = std::chrono::milliseconds(1000);
    h.create(options);
    h.startAndWaitReady();
    ASSERT_TRUE(QDir().mkpath(h.paths().downloadsDir));
    FakeBackendConnection* peer = h.connectEngineer();
    ASSERT_NE(peer, nullptr);
    h.joinEngineer(peer);
    InboundUploadController* uploads = h.uploads();
    const std::chrono::milliseconds shown{1};
    uploads->setRemovalDelays({shown, shown, shown});

    pushFile(peer, newUploadId(), "report.txt", "hello", 5);
    ASSERT_TRUE(waitUntil([&] { return c().engineer().uploadResults().size() == 1; }));
    beginUpload(peer, newUploadId(), "missing/dir.txt", 1);
    ASSERT_TRUE(waitUntil([&] { return c().engineer().uploadResults().size() == 2; }));
    pushFile(peer, newUploadId(), "short.txt", "abc", 10);
    ASSERT_TRUE(waitUntil([&] { return c().engineer().uploadResults().size() == 3; }));

    // The delivered and the failed job leave the controller's table (each
    // waits on a timer of its own); the results stay.
    // The table empties after the last removal timer, once the worker's news
    // of it has crossed threads: wait for both rather than for one turn.
    ASSERT_TRUE(waitUntil(
        [&] { return uploads->findChildren<QTimer*>().isEmpty() && c().engineer().activeUploads().isEmpty(); }));
    const QList<UploadOutcome> results = c().engineer().uploadResults();
    ASSERT_EQ(results.size(), 3);
    EXPECT_TRUE(results[0].delivered());
    EXPECT_EQ(QDir::fromNativeSeparators(*results[0].finalPath),
              h.paths().downloadsDir + QStringLiteral("/report.txt"));
    EXPECT_EQ(results[1].errorCode, QStringLiteral("PARENT_DIR_NOT_FOUND"));
    EXPECT_TRUE(results[1].refused);
    EXPECT_EQ(results[2].errorCode, QStringLiteral("SIZE_MISMATCH"));
    EXPECT_FALSE(results[2].refused);

    c().engineer().dismissUploadResult(1);
    ASSERT_EQ(c().engineer().uploadResults().size(), 2);
    EXPECT_EQ(c().engineer().uploadResults()[1].relativePath, QStringLiteral("short.txt"));
    c().engineer().dismissUploadResult(5);  // out of range: nothing
    EXPECT_EQ(c().engineer().uploadResults().size(), 2);

    // The session ending keeps them; the next engineer's INIT starts afresh.
    peer->sendJson({{"type", "SESSION_END"}});
    ASSERT_TRUE(peer->waitForDisconnected());
    ASSERT_TRUE(waitUntil([&] { return !c().engineer().shellRunning() && !c().engineer().reconnectPending(); }));
    ASSERT_EQ(c().engineer().state(), SessionState::disconnected);
    EXPECT_EQ(c().engineer().uploadResults().size(), 2);
    c().connectHuman();
    FakeBackendConnection* next = h.waitForReconnect();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(c().engineer().uploadResults().size(), 2);
    h.joinEngineer(next);
    EXPECT_TRUE(c().engineer().uploadResults().isEmpty());
}
