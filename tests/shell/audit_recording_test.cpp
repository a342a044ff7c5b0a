// A recorded shell session replayed through the bridge into the audit log must
// give the same file, byte for byte, as the recording kept beside the tests:
// the audit writer may change how it escapes and writes, never what it writes.

#include "services/audit/audit_logger.h"
#include "services/engineer/pty_bridge_service.h"
#include "services/engineer/zmodem_monitor.h"
#include "shell_test_support.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <gtest/gtest.h>

namespace {

using shell_test::FakePty;

// A small deterministic generator, so that the recording never changes.
class Lcg {
public:
    // Advances the state modulo 2^64 and returns its top 8 bits, because the low bits of such a
    // generator repeat after short periods.
    quint8 next()
    {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return quint8(m_state >> 56);
    }

private:
    // Every generated chunk follows from this seed, so changing it changes the expected recording.
    quint64 m_state = 0x5EED;
};

QByteArray randomBytes(Lcg& random, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(random.next());
    return bytes;
}

// What `cat` of a base64 file prints: 76-character lines, CR LF after each.
QByteArray base64Screen(Lcg& random, qsizetype size)
{
    // Base64 turns 3 bytes into 4 characters: for size 4000, 3000 random bytes give 4000
    // characters before line ends are added.
    const QByteArray text = randomBytes(random, size * 3 / 4).toBase64();
    QByteArray screen;
    // Each full row takes 78 bytes. For size 4000, 51 rows make 3978 bytes and the 52nd reaches
    // 4056, so the final cut leaves 22 characters of that row and no line end.
    for (qsizetype at = 0; at < text.size() && screen.size() < size; at += 76)
        screen += text.mid(at, 76) + "\r\n";
    return screen.left(size);
}

// Well-formed UTF-8 of every length, mixed with controls, quotes and backslashes.
QByteArray mixedText(Lcg& random, qsizetype size)
{
    // The order of this table matters as much as the seed, since the generator picks pieces by
    // index.
    static const char* const pieces[] = {"a",        "Z",    " ",    "\"",   "\\",  "/", "\r\n",   "\t", "\x1b[0m",
                                         "\x7f",     "\x01", "é",    "中",   "文",  "😀", "\u2028", "ｱ",  "\xef\xbf\xbd",
                                         "<script>", "\x1f", "\x08", "\x0c", "\x00"};
    const int count = int(sizeof pieces / sizeof pieces[0]);
    QByteArray text;
    // Whole pieces are appended, so the result can pass size by up to 7 bytes, when the 8-byte
    // piece lands on the last free one.
    while (text.size() < size) {
        const char* piece = pieces[random.next() % count];
        // The NUL piece reads as an empty C string, so it is added as one explicit zero byte.
        text += *piece ? QByteArray(piece) : QByteArray(1, '\0');
    }
    return text;
}

QList<QByteArray> recordedChunks()
{
    // One generator feeds all the generated chunks. Braced lists are evaluated left to right, so
    // the draws have a fixed order, and adding or moving a generated chunk changes those after it.
    Lcg random;
    QByteArray controls;
    for (int byte = 0; byte < 0x20; ++byte)
        controls += char(byte);
    controls += '\x7f';
    // Two neighbouring chunks split one character: E4 B8 ends the first and AD begins the next.
    // Some literals are written in two parts because a following "b" would otherwise be read as
    // part of the hex escape.
    return {
        "$ ",
        "printf 'say \"hi\" \\\\ there'\r\n",
        "say \"hi\" \\ there\r\n$ ",
        "\x1b[01;34mdir\x1b[0m  \x1b]0;title\x07\r\n",
        controls,
        "中文输出 ✓ 😀 \u2028 \xef\xbf\xbd /</script>\r\n",
        "\xef\xbb\xbf"
        "bom at the start\r\n",
        "split a\xe4\xb8",
        "\xad"
        "b\r\n",
        "bad \xff\xfe \xc0\xaf \xed\xa0\x80 \x80 end\r\n",
        "truncated \xf0\x9f\x98",
        base64Screen(random, 32 * 1024),
        randomBytes(random, 32 * 1024),
        mixedText(random, 32 * 1024),
        base64Screen(random, 4000),
        "$ ",
    };
}

// Everything else the logger records, with texts that need escaping and cuts
// that leave half a surrogate pair behind.
void recordOtherEntries(AuditLogger& logger, int step)
{
    const QString emoji = QStringLiteral("😀");
    switch (step) {
    case 0: logger.logChatMessage("human", "user", "c1", "say \"hi\"\n\\ 😀 \x1b", false); break;
    // The emoji takes UTF-16 units 8192 and 8193, so a cut after 8192 units keeps only its first
    // half.
    case 1: logger.logChatMessage("agent", "assistant", "c2", QString(8191, QLatin1Char('x')) + emoji, true); break;
    case 2: logger.logAgentCommand("ls -l \"/tmp\"", 2, 31, QString(5000, QLatin1Char('o')), "err\r\n"); break;
    case 3: logger.logVoiceMessage("c3", "/home/u/voice/a b.wav", 1500, QString(64, QLatin1Char('f'))); break;
    case 4: logger.logHighSpeedUploadPrepared("u1", "dir/文件.bin", 1048576); break;
    case 5: logger.logHighSpeedUploadProgress("u1", 524288); break;
    case 6: logger.logHighSpeedUploadFinished("u1", 1048576, QStringLiteral("/d/文件.bin"), true, "ab"); break;
    case 7: logger.logHighSpeedUploadFinished("u2", 0, std::nullopt, false); break;
    case 8: logger.logHighSpeedUploadAborted("u3", "cancelled"); break;
    case 9: logger.logAgentPaired(QString()); break;
    case 10: logger.logAgentDisconnected(); break;
    case 11: logger.logFileTransfer("notes\t.txt"); break;
    // There are 16 chunks, so steps 12 to 15 add no entry of their own.
    default: break;
    }
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, which the test catches for the recording.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(AuditRecording, ReplayedSessionGivesTheRecordedFile)
{
    shell_test::ShellEnvironment environment;
    QTemporaryDir dir;
    AuditLogger logger(dir.filePath(QStringLiteral("documents")));
    qint64 tick = 0;
    const QDateTime start(QDate(2024, 3, 3), QTime(1, 5, 7), Qt::UTC);
    logger.setClock([&tick, start] { return start.addMSecs(1001 * tick++); });
    ZmodemMonitor monitor;
    PtyBridgeService bridge(logger);
    QPointer<FakePty> pty;
    bridge.setPtyFactory([&pty] {
        auto made = std::make_unique<FakePty>();
        pty = made.get();
        return made;
    });
    bridge.attachMonitor(&monitor);
    bool started = false;
    bridge.start(false, 80, 24, [&started](Status status) { started = status.ok(); });
    ASSERT_TRUE(shell_test::waitUntil([&] { return started; }));
    ASSERT_TRUE(pty);

    ASSERT_TRUE(logger.startSession(QStringLiteral("1709427907000"), QStringLiteral("device-1")).ok());
    const QString path = *logger.logFilePath();
    const QList<QByteArray> chunks = recordedChunks();
    for (int i = 0; i < chunks.size(); ++i) {
        pty->print(chunks[i]);
        recordOtherEntries(logger, i);
    }
    logger.endSession();

    const QByteArray written = readAll(path);
    const QString recording =
        QStringLiteral(QT_TESTCASE_SOURCEDIR) + QStringLiteral("/data/audit/recorded_shell_session.jsonl");
    const QByteArray expected = readAll(recording);
    ASSERT_FALSE(expected.isEmpty()) << "missing " << recording.toStdString();
    if (written != expected) {
        QFile actual(QDir::current().filePath(QStringLiteral("recorded_shell_session.actual.jsonl")));
        if (actual.open(QIODevice::WriteOnly))
            actual.write(written);
        FAIL() << "the audit file differs from the recording; it is kept as " << actual.fileName().toStdString();
    }
}

}  // namespace
