// A real sz in the bridge's shell sends to a real rz on the engineer's side:
// rz reads what the bridge relays and its answers are typed into the shell.

#include "services/audit/audit_logger.h"
#include "services/engineer/pty_bridge_service.h"
#include "services/engineer/zmodem_monitor.h"
#include "shell_test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

using shell_test::waitUntil;

class ZmodemTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("sz")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("rz")).isEmpty())
            GTEST_SKIP() << "lrzsz is not installed (scripts/deps.sh installs it)";
        ASSERT_TRUE(QDir().mkpath(sendDir()));
        ASSERT_TRUE(QDir().mkpath(receiveDir()));
        ASSERT_TRUE(m_logger.startSession(QStringLiteral("1709456707000"), QStringLiteral("dev")).ok());
        m_logPath = *m_logger.logFilePath();
        m_bridge.attachMonitor(&m_monitor);
        QObject::connect(&m_monitor, &ZmodemMonitor::onTransferEvent,
                         [this](const ZmodemEvent& event) { m_announced << event.filename; });
        QObject::connect(&m_bridge, &PtyBridgeService::onOutput,
                         [this](const QByteArray& chunk) { relayToReceiver(chunk); });
        QObject::connect(&m_receiver, &QProcess::readyReadStandardOutput,
                         [this] { m_bridge.write(m_receiver.readAllStandardOutput()); });
        m_receiver.setWorkingDirectory(receiveDir());
        m_receiver.setProgram(QStringLiteral("rz"));
        m_receiver.setProcessChannelMode(QProcess::SeparateChannels);
    }

    void TearDown() override
    {
        m_bridge.dispose();
        if (m_receiver.state() != QProcess::NotRunning) {
            m_receiver.kill();
            m_receiver.waitForFinished(5000);
        }
    }

    QString sendDir() const { return m_dir.path() + QStringLiteral("/send"); }
    QString receiveDir() const { return m_dir.path() + QStringLiteral("/receive"); }

    // rz starts once sz has put the terminal into raw mode and announced itself,
    // so that none of rz's bytes reach the shell's command line.
    void relayToReceiver(const QByteArray& chunk)
    {
        // The flag tells "not started yet" from "already finished", since the process state is
        // NotRunning in both. Without it, output after the transfer would start a second rz.
        if (m_receiver.state() == QProcess::NotRunning && !m_receiverStarted) {
            // Collected because the marker may be cut across two chunks.
            m_pending += chunk;
            if (!m_pending.contains("**\x18"
                                    "B"))
                return;
            m_receiverStarted = true;
            m_receiver.start();
            m_receiver.waitForStarted(10000);
            // Passes on the collected bytes from the beginning, so rz also gets the announcement
            // that triggered its start.
            m_receiver.write(m_pending);
            return;
        }
        if (m_receiver.state() == QProcess::Running)
            m_receiver.write(chunk);
    }

    QByteArray makeFile(const QString& name, int size)
    {
        QByteArray content(size, Qt::Uninitialized);
        // Same seed for each file, so contents are repeatable and a shorter file equals the start
        // of a longer one. Values cover the full byte range, including control bytes that the
        // sender must escape.
        QRandomGenerator random(7);
        for (char& byte : content)
            byte = char(random.bounded(256));
        QFile file(sendDir() + QLatin1Char('/') + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return content;
    }

    // The arguments go into the shell line as they are, so a name with a space must arrive already
    // quoted. A failed ASSERT leaves only this helper; the calling test continues with its own
    // checks.
    void send(const QString& arguments)
    {
        std::optional<Status> started;
        m_bridge.start(false, 80, 24, [&started](Status status) { started = status; });
        ASSERT_TRUE(waitUntil([&] { return started.has_value(); }));
        ASSERT_TRUE(started->ok());
        m_bridge.write(QStringLiteral("cd '%1' && sz %2\n").arg(sendDir(), arguments).toUtf8());
        // NotRunning alone would already be true before rz starts, hence the flag as well.
        ASSERT_TRUE(
            waitUntil([this] { return m_receiverStarted && m_receiver.state() == QProcess::NotRunning; }, 120000))
            << "rz did not finish";
        EXPECT_EQ(m_receiver.exitCode(), 0) << m_receiver.readAllStandardError().toStdString();
        QTest::qWait(200);  // queued monitor events reach the audit log
    }

    // A missing file gives an empty array, which cannot equal the non-empty content the tests
    // send.
    QByteArray received(const QString& name)
    {
        QFile file(receiveDir() + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Ends the audit session before reading, so call it only after the transfer is over.
    QString auditText()
    {
        m_logger.endSession();
        QFile file(m_logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    shell_test::ShellEnvironment m_environment;
    QTemporaryDir m_dir;
    AuditLogger m_logger{m_dir.path() + QStringLiteral("/documents")};
    ZmodemMonitor m_monitor;
    PtyBridgeService m_bridge{m_logger};
    QProcess m_receiver;
    bool m_receiverStarted = false;
    QByteArray m_pending;
    QString m_logPath;
    QStringList m_announced;
};

TEST_F(ZmodemTransferTest, SentFileArrivesIntactAndIsAuditedOnce)
{
    const QByteArray content = makeFile(QStringLiteral("report 1.bin"), 300 * 1024);
    send(QStringLiteral("'report 1.bin'"));
    EXPECT_EQ(received(QStringLiteral("report 1.bin")), content);
    EXPECT_EQ(m_announced, QStringList{QStringLiteral("report 1.bin")});
    const QString audit = auditText();
    EXPECT_EQ(audit.count(QStringLiteral("\"type\":\"FILE_UPLOAD\"")), 1);
    // The logged size is 0 although 307200 bytes were sent, matching the size the monitor reports.
    EXPECT_TRUE(audit.contains(QStringLiteral("\"type\":\"FILE_UPLOAD\",\"filename\":\"report "
                                              "1.bin\",\"fileSizeBytes\":0,\"transferDirection\":\"upload\"}")));
}

TEST_F(ZmodemTransferTest, EveryFileOfABatchIsAnnounced)
{
    // One sz command sends both files, so the two announcements must come from a single Zmodem
    // session, in argument order.
    const QByteArray first = makeFile(QStringLiteral("a.bin"), 5000);
    const QByteArray second = makeFile(QStringLiteral("b.txt"), 10);
    send(QStringLiteral("a.bin b.txt"));
    EXPECT_EQ(received(QStringLiteral("a.bin")), first);
    EXPECT_EQ(received(QStringLiteral("b.txt")), second);
    EXPECT_EQ(m_announced, (QStringList{QStringLiteral("a.bin"), QStringLiteral("b.txt")}));
    EXPECT_EQ(auditText().count(QStringLiteral("\"type\":\"FILE_UPLOAD\"")), 2);
}

}  // namespace
