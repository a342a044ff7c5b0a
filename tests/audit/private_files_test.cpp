// What Orvane keeps about the user (identities, the access code, settings, both
// chat histories, voice messages and audit logs with the whole terminal output)
// is readable by the owner only: files 0600 in folders 0700, also when an older
// version left them open to every local user. Uploads are the user's own files
// in Downloads and keep the usual modes.

#include "models/access_code.h"
#include "models/device_identity.h"
#include "models/user_identity.h"
#include "services/agent/agent_chat_store.h"
#include "services/audit/audit_logger.h"
#include "services/audit/private_files.h"
#include "services/engineer/human_chat_store.h"
#include "services/uploads/upload_settings_store.h"
#include "services/voice/voice_input_service.h"
#include "support/controller_harness.h"
#include "support/fake_audio.h"
#include "support/platform_skips.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
    | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerFolder = kOwnerFile | QFileDevice::ExeOwner;
// The modes a default umask (022) gives, as an older version left them.
constexpr QFileDevice::Permissions kOpenFile = kOwnerFile | QFileDevice::ReadGroup | QFileDevice::ReadOther;
constexpr QFileDevice::Permissions kOpenFolder =
    kOwnerFolder | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

QFileDevice::Permissions modeOf(const QString& path)
{
    // Only the owner/group/other bits: Qt adds the "user" bits for the caller.
    return QFileInfo(path).permissions() & (kOthers | kOwnerFolder);
}

// The file is owner-only, and so is every folder from `privateRoot` down to it.
void expectPrivate(const QString& file, const QString& privateRoot)
{
    ASSERT_TRUE(QFileInfo(file).isFile()) << file.toStdString();
    EXPECT_EQ(modeOf(file), kOwnerFile) << file.toStdString();
    ASSERT_TRUE(file.startsWith(privateRoot + QLatin1Char('/')));
    for (QString folder = QFileInfo(file).path(); folder.size() >= privateRoot.size();
         folder = QFileInfo(folder).path())
        EXPECT_EQ(modeOf(folder), kOwnerFolder) << folder.toStdString();
}

void makeOpenFile(const QString& path, const QByteArray& bytes = "secret")
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    ASSERT_TRUE(QFile::setPermissions(path, kOpenFile));
}

class FixedId final : public HardwareIdReader {
public:
    Result<QString> readHardwareId() override { return QStringLiteral("4C4C4544-0042-3510-8051-B4C04F4A3732"); }
};

struct WriterCase {
    const char* name;
    // Writes one file of its kind with the real service; returns its path.
    std::function<QString(const Paths&)> write;
    bool inDocuments;  // else in the application support folder
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

ChatMessage message(const QString& role)
{
    ChatMessage m;
    m.chatId = QStringLiteral("c1");
    m.role = role;
    m.content = QStringLiteral("我的密码是 hunter2");
    return m;
}

const WriterCase kWriters[] = {
    {"UserIdentity",
     [](const Paths& p) {
         EXPECT_TRUE(UserIdentityService(p).loadOrCreate().ok());
         return p.appSupportDir + QStringLiteral("/user_uuid.txt");
     },
     false},
    {"AccessCode",
     [](const Paths& p) {
         EXPECT_TRUE(AccessCodeService(p).loadOrCreate().ok());
         return p.appSupportDir + QStringLiteral("/access_code.txt");
     },
     false},
    {"DeviceIdentity",
     [](const Paths& p) {
         FixedId hardware;
         EXPECT_TRUE(DeviceIdentityService(p, hardware).getCloudId().ok());
         return p.appSupportDir + QStringLiteral("/device_id.json");
     },
     false},
    {"UploadSettings",
     [](const Paths& p) {
         UploadSettingsStore store(p);
         EXPECT_TRUE(store.save().ok());
         return store.settingsFilePath();
     },
     false},
    {"EngineerChat",
     [](const Paths& p) {
         HumanChatStore store(p.appSupportDir);
         EXPECT_TRUE(store.append(QStringLiteral("12345678"), message(QStringLiteral("engineer"))).ok());
         store.flush();
         const QStringList files = QDir(p.appSupportDir + QStringLiteral("/human_chats")).entryList(QDir::Files);
         return files.size() == 1 ? p.appSupportDir + QStringLiteral("/human_chats/") + files[0] : QString();
     },
     false},
    {"AgentChat",
     [](const Paths& p) {
         AgentChatStore store(p.appSupportDir);
         const ChatMessage said = message(QStringLiteral("user"));
         EXPECT_TRUE(store.append(QStringLiteral("user-1"), QStringLiteral("agent-1"), said).ok());
         const QStringList files = QDir(p.appSupportDir + QStringLiteral("/agent_chats")).entryList(QDir::Files);
         return files.size() == 1 ? p.appSupportDir + QStringLiteral("/agent_chats/") + files[0] : QString();
     },
     false},
    {"VoiceMessage",
     [](const Paths& p) {
         DeviceLog log;
         VoiceInputService voice(std::make_unique<FakeRecorder>(log), p);
         const Result<QString> saved = voice.saveWav(VoiceInputService::wrapWav(QByteArray(32000, '\0')));
         EXPECT_TRUE(saved.ok());
         return saved.ok() ? saved.value() : QString();
     },
     true},
    {"AuditLog",
     [](const Paths& p) {
         AuditLogger audit(p.documentsDir);
         EXPECT_TRUE(audit.startSession(QStringLiteral("1700000000000"), QStringLiteral("device")).ok());
         audit.logOutput(QStringLiteral("$ cat ~/.ssh/id_rsa\r\n-----BEGIN OPENSSH PRIVATE KEY-----\r\n"));
         const QString path = audit.logFilePath().value_or(QString());
         audit.endSession();
         return path;
     },
     true},
};

class PrivateWriters : public ::testing::TestWithParam<WriterCase> {};

TEST_P(PrivateWriters, CreateOwnerOnlyFilesInOwnerOnlyFolders)
{
    ORVANE_SKIP_ON_WINDOWS("checks POSIX modes; owner-only access lists are checked in tests/windows");
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const Paths paths = Paths::under(tmp.path());
    const QString file = GetParam().write(paths);
    const QString root = GetParam().inDocuments ? paths.documentsDir + QStringLiteral("/orvane") : paths.appSupportDir;
    expectPrivate(file, root);
}

TEST_P(PrivateWriters, KeepAnExistingFileOwnerOnlyWhenWritingAgain)
{
    ORVANE_SKIP_ON_WINDOWS("checks POSIX modes; owner-only access lists are checked in tests/windows");
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const Paths paths = Paths::under(tmp.path());
    const QString first = GetParam().write(paths);
    ASSERT_FALSE(first.isEmpty());
    const QString second = GetParam().write(paths);
    if (second == first) {
        EXPECT_EQ(modeOf(second), kOwnerFile);
    }
}

INSTANTIATE_TEST_SUITE_P(PrivateFiles, PrivateWriters, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Tightened at start-up ---------------------------------------------------------

// The tree an older version left: every file 0644, every folder 0755.
struct OpenTree {
    explicit OpenTree(const Paths& paths) : paths(paths) {}

    void plant()
    {
        for (const QString& file : files())
            makeOpenFile(file);
        for (const QString& file : files()) {
            for (QString folder = QFileInfo(file).path(); folder.size() > root().size();
                 folder = QFileInfo(folder).path())
                ASSERT_TRUE(QFile::setPermissions(folder, kOpenFolder));
        }
    }

    QString root() const { return QFileInfo(paths.appSupportDir).path(); }
    QStringList files() const
    {
        return {paths.documentsDir + QStringLiteral("/orvane/logs/2024/01/01/session.jsonl"),
                paths.documentsDir + QStringLiteral("/orvane/voice/2024/01/01/voice.wav"),
                paths.appSupportDir + QStringLiteral("/human_chats/12345678.jsonl"),
                paths.appSupportDir + QStringLiteral("/access_code.txt")};
    }
    void expectTightened() const
    {
        for (const QString& file : files()) {
            const bool inDocuments = file.startsWith(paths.documentsDir);
            expectPrivate(file, inDocuments ? paths.documentsDir + QStringLiteral("/orvane") : paths.appSupportDir);
        }
    }

    Paths paths;
};

TEST(PrivateFiles, TighteningTouchesOnlyOrvanesOwnFolders)
{
    ORVANE_SKIP_ON_WINDOWS("checks POSIX modes; owner-only access lists are checked in tests/windows");
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const Paths paths = Paths::under(tmp.path());
    OpenTree tree(paths);
    tree.plant();

    // Not Orvane's to change: the user's other documents, downloads, and
    // whatever a link inside the private folders points to.
    const QString ownDocument = paths.documentsDir + QStringLiteral("/letter.txt");
    const QString download = paths.downloadsDir + QStringLiteral("/report.pdf");
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString linkedTarget = outside.path() + QStringLiteral("/shared.txt");
    for (const QString& file : {ownDocument, download, linkedTarget})
        makeOpenFile(file);
    ASSERT_TRUE(QFile::setPermissions(outside.path(), kOpenFolder));
    ASSERT_TRUE(QFile::setPermissions(paths.documentsDir, kOpenFolder));
    ASSERT_TRUE(QFile::link(linkedTarget, paths.appSupportDir + QStringLiteral("/link-to-file")));
    ASSERT_TRUE(QFile::link(outside.path(), paths.appSupportDir + QStringLiteral("/link-to-folder")));

    tightenPrivateFiles(paths);

    tree.expectTightened();
    EXPECT_EQ(modeOf(paths.documentsDir), kOpenFolder);
    EXPECT_EQ(modeOf(ownDocument), kOpenFile);
    EXPECT_EQ(modeOf(download), kOpenFile);
    EXPECT_EQ(modeOf(linkedTarget), kOpenFile);
    EXPECT_EQ(modeOf(outside.path()), kOpenFolder);
}

TEST(PrivateFiles, StartingTheWindowTightensOldFilesAndWritesIdentitiesPrivately)
{
    ORVANE_SKIP_ON_WINDOWS("checks POSIX modes; owner-only access lists are checked in tests/windows");
    ctltest::ControllerHarness h;
    h.create();
    OpenTree tree(h.paths());
    tree.plant();
    h.startAndWaitReady();
    tree.expectTightened();
    expectPrivate(h.paths().appSupportDir + QStringLiteral("/user_uuid.txt"), h.paths().appSupportDir);
    expectPrivate(h.paths().appSupportDir + QStringLiteral("/device_id.json"), h.paths().appSupportDir);
    h.destroy();
}

}  // namespace
