// The files the client keeps between runs, written with arbitrary contents and
// loaded back: nothing crashes, a usable stored value is kept as it is and an
// unusable one is replaced by a valid one; chat history records that load
// survive a second write and read unchanged. Everything lives in a scratch folder.

#include "fuzz_support.h"
#include "models/access_code.h"
#include "models/device_identity.h"
#include "models/user_identity.h"
#include "platform/hardware_id.h"
#include "platform/paths.h"
#include "services/agent/agent_chat_store.h"
#include "services/uploads/upload_settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstddef>
#include <cstdint>

namespace {

// Supplies one fixed hardware ID, so deviceId can work out the expected cloud ID itself and gets
// the same answer on whatever machine the target runs.
class FixedHardwareId : public HardwareIdReader {
public:
    Result<QString> readHardwareId() override { return QStringLiteral("4C4C4544-0042-3510-8052-B4C04F4B4E32"); }
};

const QString kKey = QStringLiteral("fuzzing-key");
const QString kUser = QStringLiteral("3f2b8c1e-9d4a-4e6b-8f7c-1a2b3c4d5e6f");
const QString kAgent = QStringLiteral("agent-1");

// Wipes the state folder on each call, so nothing stored for one input is seen by the next. Call
// it once per check: a second call would delete the file just written, which is why checks that
// build several objects keep the returned paths.
Paths freshPaths()
{
    const QString root = fuzz::scratch().filePath(QStringLiteral("state"));
    QDir(root).removeRecursively();
    const Paths paths = Paths::under(root);
    QDir().mkpath(paths.appSupportDir);
    return paths;
}

void put(const QString& path, const QByteArray& contents)
{
    // QFile does not create missing folders, so the parent has to be there before the open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size(),
               "fixture written");
}

// A missing or unreadable file gives an empty array, just as an empty file does.
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void accessCode(const QByteArray& contents)
{
    // The callable returns 7 every time, so it brings no variation between runs of the same input.
    AccessCodeService service(freshPaths(), [] { return 7; });
    put(service.filePath(), contents);
    const Result<QString> code = service.loadOrCreate();
    FUZZ_CHECK(code.ok() && AccessCodeService::isValid(code.value()), "a valid access code");
    // Whitespace around a stored code does not spoil it: a valid code followed by a newline must
    // come back without the newline, while the file keeps it byte for byte.
    const QString stored = QString::fromUtf8(contents).trimmed();
    if (AccessCodeService::isValid(stored))
        FUZZ_CHECK(code.value() == stored && contentsOf(service.filePath()) == contents, "valid code kept");
    else
        FUZZ_CHECK(QString::fromUtf8(contentsOf(service.filePath())).trimmed() == code.value(), "new code stored");
}

// Follows the same steps as accessCode: the file is planted before loadOrCreate runs, and a UUID
// that is valid once trimmed must be returned with the file untouched.
void userUuid(const QByteArray& contents)
{
    UserIdentityService service(freshPaths());
    put(service.filePath(), contents);
    const Result<QString> uuid = service.loadOrCreate();
    FUZZ_CHECK(uuid.ok() && UserIdentityService::isValid(uuid.value()), "a valid user UUID");
    const QString stored = QString::fromUtf8(contents).trimmed();
    if (UserIdentityService::isValid(stored))
        FUZZ_CHECK(uuid.value() == stored && contentsOf(service.filePath()) == contents, "valid UUID kept");
}

void deviceId(const QByteArray& contents)
{
    FixedHardwareId hardware;
    DeviceIdentityService service(freshPaths(), hardware, kKey);
    // The empty sink drops the warnings the service hands to it.
    service.setWarningSink([](const QString&) {});
    put(service.cacheFilePath(), contents);
    const Result<QString> id = service.getCloudId();
    // Whatever the record says, the ID is the one of this machine.
    const QString expected = DeviceIdentityService::computeCloudId(kKey, hardware.readHardwareId().value());
    FUZZ_CHECK(id.ok() && id.value() == expected, "cloud ID from the hardware");
}

// Loads the arbitrary contents, saves what the store made of them and loads that again. The
// comparison is between the two stores, not with the input, which may hold no usable settings.
void uploadSettings(const QByteArray& contents)
{
    const Paths paths = freshPaths();
    UploadSettingsStore store(paths);
    put(store.settingsFilePath(), contents);
    store.load();
    FUZZ_CHECK(!store.resolvedUploadRoot().isEmpty(), "an upload root");
    FUZZ_CHECK(store.save().ok(), "settings saved");
    // Built from the same paths as the first store; calling freshPaths() here would remove the
    // settings just saved.
    UploadSettingsStore again(paths);
    again.load();
    FUZZ_CHECK(again.allowUpload() == store.allowUpload() && again.uploadRoot() == store.uploadRoot(),
               "saved settings read back the same");
}

bool sameRecord(const ChatMessage& a, const ChatMessage& b)
{
    return a.chatId == b.chatId && a.role == b.role && a.content == b.content && a.isVoiceMessage == b.isVoiceMessage
        && a.audioPath == b.audioPath && a.audioDurationMs == b.audioDurationMs
        && (!a.isVoiceMessage || a.voiceStatus == b.voiceStatus);  // only voice messages keep a status
}

void chatHistory(const QByteArray& contents)
{
    const Paths paths = freshPaths();
    AgentChatStore store(paths.appSupportDir);
    // The store's clock and the later decode call share this moment, so no difference can come
    // from the time of reading.
    const QDateTime readTime = QDateTime::fromMSecsSinceEpoch(1700000000000LL);
    store.setClock([readTime] { return readTime; });
    const Result<std::optional<QString>> file = store.fileFor(kUser, kAgent);
    // The result wraps an optional, so both the call and the presence of a path are checked before
    // the path is dereferenced.
    FUZZ_CHECK(file.ok() && file.value(), "history file");
    put(*file.value(), contents);
    const Result<QList<ChatMessage>> loaded = store.load(kUser, kAgent);
    FUZZ_CHECK(loaded.ok(), "history loads");
    for (const ChatMessage& message : loaded.value()) {
        const std::optional<ChatMessage> back = AgentChatStore::decode(AgentChatStore::encode(message), readTime);
        FUZZ_CHECK(back && sameRecord(message, *back), "a loaded record survives a rewrite");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::ensureApplication();
    return 0;
}

// The first byte picks the kind of file and the rest becomes its contents: a first byte of 7 gives
// 7 % 5 = 2, the device ID check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without a first byte there is no selector to read, and size - 1 would wrap around. A single
    // byte is enough and tests an empty file.
    if (size < 1)
        return 0;
    const QByteArray contents(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    switch (data[0] % 5) {
    case 0: accessCode(contents); break;
    case 1: userUuid(contents); break;
    case 2: deviceId(contents); break;
    case 3: uploadSettings(contents); break;
    default: chatHistory(contents); break;
    }
    return 0;
}
