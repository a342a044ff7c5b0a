// A real InboundUploadController, with real files in a scratch upload root,
// driven by a random sequence of UPLOAD_BEGIN, chunks, UPLOAD_COMMIT and
// UPLOAD_ABORT over a small pool of upload ids and paths (hostile ones
// included), so that sequences keep hitting the same jobs. Between steps the
// loop runs until the workers are idle, unless the input asks to go on at once.
//
// What must hold: nothing appears or changes outside the upload root; the files
// that were in the root before never change; every reply is a well-formed
// UPLOAD_ACK or UPLOAD_RESULT with its keys in order; nothing answers an aborted
// job; a failed or aborted job leaves no part file; a delivered file holds
// exactly the bytes sent in sequence, lies outside the staging folder and stays
// as delivered; once the controller is gone nothing else is left in the root.
// Raw JSON messages from the input all use one id of their own, whose replies
// are held to their shape only.

#include "fuzz_support.h"
#include "models/json_reader.h"
#include "platform/paths.h"
#include "services/audit/audit_logger.h"
#include "services/uploads/inbound_upload_controller.h"
#include "services/uploads/upload_settings_store.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QThread>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace {

// ---- Reading the input ----------------------------------------------------------

// Reads the input front to back: one byte per choice, so that seeds can be
// written by hand; an exhausted input reads as zeros.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t remaining() const { return m_size - m_at; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    // A number in [low, high], for small ranges.
    int pick(int low, int high) { return low + byte() % (high - low + 1); }
    uint32_t u32() { return uint32_t(byte()) << 24 | uint32_t(byte()) << 16 | uint32_t(byte()) << 8 | byte(); }
    int64_t i64() { return int64_t(uint64_t(u32()) << 32 | u32()); }
    // A length byte (cut to `maxSize`), then that many bytes.
    QByteArray bytes(int maxSize)
    {
        const size_t length = std::min<size_t>(byte() % (maxSize + 1), remaining());
        const QByteArray out(reinterpret_cast<const char*>(m_data + m_at), qsizetype(length));
        m_at += length;
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// ---- The scratch tree ---------------------------------------------------------

struct Tree {
    Paths paths;
    QString home;
    QString root;
    QString staging;
    // Files inside the root before every sequence, with their bytes.
    QMap<QString, QByteArray> kept;
};

const Tree& tree()
{
    static const Tree t = [] {
        Tree made;
        made.home = fuzz::scratch().path() + QStringLiteral("/home");
        made.paths = Paths::under(made.home);
        made.root = made.paths.downloadsDir;
        made.staging = made.root + QLatin1Char('/') + InboundUploadController::kStagingFolderName;
        made.kept.insert(made.root + QStringLiteral("/keep.txt"), QByteArray("kept bytes\n"));
        made.kept.insert(made.root + QStringLiteral("/sub/keep2.txt"), QByteArray("nested kept bytes\n"));
        return made;
    }();
    return t;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size(),
               "fixture file written");
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Siblings of the root, one of them sharing its name as a prefix, and a file
// beside it: the targets of a path that would escape.
void createSurroundings()
{
    const Tree& t = tree();
    writeFile(t.home + QStringLiteral("/beside.txt"), "beside the root\n");
    writeFile(t.home + QStringLiteral("/downloads2/x.txt"), "sibling folder\n");
    writeFile(t.home + QStringLiteral("/other/notes.txt"), "another folder\n");
}

void resetRoot()
{
    const Tree& t = tree();
    QDir(t.root).removeRecursively();
    QDir().mkpath(t.root + QStringLiteral("/empty"));
    for (auto it = t.kept.begin(); it != t.kept.end(); ++it)
        writeFile(it.key(), it.value());
}

// Everything below the scratch folder except the root and the audit logs,
// with the bytes of each file.
QMap<QString, QByteArray> surroundings()
{
    const Tree& t = tree();
    QMap<QString, QByteArray> entries;
    QDirIterator it(fuzz::scratch().path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == t.root || path.startsWith(t.root + QLatin1Char('/')) || path.startsWith(t.paths.documentsDir))
            continue;
        entries.insert(path, it.fileInfo().isFile() ? readFile(path) : QByteArray("<folder>"));
    }
    return entries;
}

QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// ---- Pools the input picks from -------------------------------------------------

const std::array<QString, 3> kGoodIds = {QStringLiteral("5a0f3c2e-1b4d-4c6e-8f70-000000000001"),
                                         QStringLiteral("5a0f3c2e-1b4d-4c6e-8f70-000000000002"),
                                         QStringLiteral("5a0f3c2e-1b4d-4c6e-8f70-000000000003")};
const std::array<QString, 6> kOddIds = {QString(),
                                        QStringLiteral(".."),
                                        QStringLiteral("../x"),
                                        QStringLiteral("CON"),
                                        QStringLiteral("a/b"),
                                        QStringLiteral("short.id")};
// Messages decoded from raw JSON text in the input all carry this id; only
// the shape of their replies is checked.
const QString kRawId = QStringLiteral("5a0f3c2e-1b4d-4c6e-8f70-00000000000f");

QString pickId(Reader& in)
{
    const int n = in.pick(0, 15);
    if (n < 9)
        return kGoodIds[n % kGoodIds.size()];
    return n == 9 ? kRawId : kOddIds[n - 10];
}

QString pickPath(Reader& in)
{
    static const QStringList paths = {QStringLiteral("a.txt"),
                                      QStringLiteral("b.bin"),
                                      QStringLiteral("sub/b.txt"),
                                      QStringLiteral("sub\\c.txt"),
                                      QStringLiteral("empty/e.bin"),
                                      QStringLiteral("/a.txt"),
                                      QStringLiteral("a.txt/"),
                                      QStringLiteral("keep.txt"),
                                      QStringLiteral("sub/keep2.txt"),
                                      QStringLiteral("sub"),
                                      QStringLiteral("empty"),
                                      QStringLiteral("missing/x.txt"),
                                      QStringLiteral("../beside.txt"),
                                      QStringLiteral("..\\downloads2\\x.txt"),
                                      QStringLiteral("../downloads2/new.txt"),
                                      QStringLiteral("sub/../../x.txt"),
                                      QStringLiteral(".."),
                                      tree().home + QStringLiteral("/beside.txt"),
                                      QStringLiteral("C:\\x.txt"),
                                      QStringLiteral("\\\\server\\x"),
                                      QStringLiteral("CON"),
                                      QStringLiteral("nul.txt"),
                                      QStringLiteral("com1"),
                                      QStringLiteral(""),
                                      QStringLiteral(".orvane_upload/x.bin"),
                                      QStringLiteral(".orvane_upload\\") + kGoodIds[0] + ".part",
                                      QStringLiteral(".ORVANE_UPLOAD/") + kGoodIds[1] + ".part"};
    const int n = in.pick(0, int(paths.size()));
    return n < paths.size() ? paths[n] : QString::fromLatin1(in.bytes(24));
}

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// ---- What the sequence has done to each upload id ---------------------------------

// The job the controller holds for an id, as far as this side can tell.
struct Track {
    enum class State { none, receiving, committed, completed, failed, aborted };
    State state = State::none;
    QByteArray plan;  // the bytes the sequence means to send
    qsizetype planSent = 0;
    QByteArray sent;  // payloads sent in sequence before the commit
    quint32 nextSeq = 0;
    bool outOfSequence = false;
    bool silent = false;  // aborted: nothing may answer it any more
    QString sha256Expected;
    qint64 bytesExpected = 0;
};

const QSet<QString> kFailureCodes = {
    QStringLiteral("UPLOAD_DISABLED"),     QStringLiteral("INVALID_FILENAME"), QStringLiteral("PARENT_DIR_NOT_FOUND"),
    QStringLiteral("FILE_ALREADY_EXISTS"), QStringLiteral("IO_ERROR"),         QStringLiteral("SEQ_ERROR"),
    QStringLiteral("SIZE_MISMATCH"),       QStringLiteral("HASH_MISMATCH")};
const QSet<QString> kBeginRefusals = {QStringLiteral("UPLOAD_DISABLED"), QStringLiteral("INVALID_FILENAME"),
                                      QStringLiteral("PARENT_DIR_NOT_FOUND"), QStringLiteral("FILE_ALREADY_EXISTS"),
                                      QStringLiteral("IO_ERROR")};

bool hasKeys(const OrderedJson& message, std::initializer_list<const char*> keys)
{
    if (message.size() != keys.size())
        return false;
    auto it = message.begin();
    for (const char* key : keys) {
        if (it.key() != key)
            return false;
        ++it;
    }
    return true;
}

bool isLowerHex(const OrderedJson& value, size_t length)
{
    const std::string& text = value.get_ref<const std::string&>();
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class Sequence {
public:
    Sequence(Reader& in, AuditLogger& logger);
    void run();
    void checkFinalState();
    void dispose() { m_controller.reset(); }

private:
    JsonObject announce(const QString& id, const QString& relativePath, const QByteArray& plan, qint64& bytesExpected);
    void begin();
    void chunk();
    void commit();
    void abort();
    void malformed();
    void raw();
    void settle();

    void onReply(const OrderedJson& message);
    void checkDelivery(const OrderedJson& message, Track& track, const QString& finalPath);
    QString partPath(const QString& id) const { return tree().staging + QLatin1Char('/') + id + ".part"; }

    Reader& m_in;
    UploadSettingsStore m_settings;
    std::unique_ptr<InboundUploadController> m_controller;
    QMap<QString, Track> m_tracks;
    QMap<QString, QByteArray> m_delivered;  // final path -> bytes
    std::optional<QString> m_beginningId;   // set while onBegin runs
    std::vector<OrderedJson> m_beginReplies;
    std::size_t m_replyCount = 0;
};

Sequence::Sequence(Reader& in, AuditLogger& logger) : m_in(in), m_settings(tree().paths)
{
    const auto flags = m_in.byte();
    m_settings.setAllowUpload((flags & 0x0F) != 0x0F);
    // A root given with a trailing separator must give the same paths.
    m_settings.setUploadRoot(tree().root + ((flags & 0x10) ? QStringLiteral("/") : QString()));
    m_controller = std::make_unique<InboundUploadController>(
        logger, [this](const OrderedJson& message) { onReply(message); }, &m_settings);
    // Finished jobs either leave the table at the next turn of the loop or stay
    // for the whole sequence (so that late messages still find them).
    const std::chrono::milliseconds delay{(flags & 0x20) ? 0 : 600000};
    m_controller->setRemovalDelays({delay, delay, delay});
}

void Sequence::run()
{
    for (int step = 0; step < 48 && m_in.remaining() > 0; ++step) {
        const auto op = m_in.byte();
        switch (op & 0x0F) {
        case 5:
        case 6: begin(); break;
        case 7:
        case 8: commit(); break;
        case 9: abort(); break;
        case 10: malformed(); break;
        case 11:
        case 12: raw(); break;
        case 13: m_settings.setAllowUpload(!m_settings.allowUpload()); break;
        default: chunk(); break;
        }
        if (!(op & 0x80))
            settle();
    }
    settle();
}

// Runs the loop until no worker step is queued or waiting to report, then once
// more for the removals that the last reports scheduled.
void Sequence::settle()
{
    const QDeadlineTimer deadline(8000);
    while (!m_controller->isIdle()) {
        FUZZ_CHECK(!deadline.hasExpired(), "the controller settles within 8 s");
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::yieldCurrentThread();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The controller receives what the engineer link decodes: a message with a
// field of the wrong type never reaches it.
void sendBegin(InboundUploadController& controller, const JsonObject& message)
{
    if (auto begin = UploadBeginMessage::decode(message))
        controller.onBegin(*begin);
}

void sendCommit(InboundUploadController& controller, const JsonObject& message)
{
    if (auto commit = UploadCommitMessage::decode(message))
        controller.onCommit(*commit);
}

void sendAbort(InboundUploadController& controller, const JsonObject& message)
{
    if (auto abort = UploadAbortMessage::decode(message))
        controller.onAbort(*abort);
}

// ---- Operations -------------------------------------------------------------

// An UPLOAD_BEGIN for `plan`, with its size and digest given right or wrong;
// `bytesExpected` is the size it announces.
JsonObject Sequence::announce(const QString& id, const QString& relativePath, const QByteArray& plan,
                              qint64& bytesExpected)
{
    JsonObject message = {
        {"type", "UPLOAD_BEGIN"}, {"uploadId", id.toStdString()}, {"relativePath", relativePath.toStdString()}};
    bytesExpected = plan.size();
    const auto sizeMode = m_in.pick(0, 9);
    if (sizeMode <= 5)
        message["bytesExpected"] = bytesExpected;
    else if (sizeMode == 6)
        message["bytesExpected"] = double(bytesExpected) + 0.25;  // read as a whole number
    else if (sizeMode == 7)
        message["bytesExpected"] = ++bytesExpected;
    else if (sizeMode == 8)
        message["bytesExpected"] = bytesExpected = m_in.i64();
    else
        bytesExpected = 0;
    const QString digest = sha256Hex(plan);
    const auto hashMode = m_in.pick(0, 8);
    if (hashMode <= 3)
        message["sha256Expected"] = digest.toStdString();
    else if (hashMode == 4)
        message["sha256Expected"] = digest.toUpper().toStdString();
    else if (hashMode == 5)
        message["sha256Expected"] = "";
    else if (hashMode == 6)
        message["sha256Expected"] = (QStringLiteral("0") + digest.mid(1)).toStdString();
    else if (hashMode == 7)
        message["sha256Expected"] = m_in.bytes(8).toHex().toStdString();
    return message;
}

void Sequence::begin()
{
    const QString id = pickId(m_in);
    const QString relativePath = pickPath(m_in);
    const QByteArray plan = m_in.bytes(48);
    qint64 bytesExpected = 0;
    const JsonObject message = announce(id, relativePath, plan, bytesExpected);

    Track& track = m_tracks[id];
    track.plan = plan;
    track.planSent = 0;
    m_beginReplies.clear();
    m_beginningId = id;
    sendBegin(*m_controller, message);
    m_beginningId.reset();

    if (id.isEmpty()) {
        FUZZ_CHECK(m_beginReplies.empty(), "a begin without an id is not answered");
        return;
    }
    if (id == kRawId)
        return;
    FUZZ_CHECK(m_beginReplies.size() <= 1, "a begin gets at most one answer");
    if (!m_settings.allowUpload()) {
        FUZZ_CHECK(m_beginReplies.size() == 1 && m_beginReplies[0]["errorCode"] == "UPLOAD_DISABLED",
                   "every begin is refused while uploads are off");
        return;
    }
    if (!m_beginReplies.empty()) {
        FUZZ_CHECK(kBeginRefusals.contains(QString::fromStdString(m_beginReplies[0]["errorCode"].get<std::string>())),
                   "a begin is refused with a begin's error code");
        return;
    }
    // Accepted: a fresh job with an open part file.
    FUZZ_CHECK(QFile::exists(partPath(id)), "an accepted begin opens the part file");
    track = Track{};
    track.state = Track::State::receiving;
    track.plan = plan;
    const std::string sha = message.value("sha256Expected", std::string());
    track.sha256Expected = QString::fromStdString(sha);
    track.bytesExpected = bytesExpected;
}

void Sequence::chunk()
{
    const QString id = pickId(m_in);
    Track& track = m_tracks[id];
    const auto mode = m_in.pick(0, 9);
    quint32 seq = track.nextSeq;
    if (mode == 7)
        seq = m_in.u32();
    else if (mode == 8)
        seq = track.nextSeq - 1;
    QByteArray payload;
    if (mode == 9) {
        payload = m_in.bytes(16);
    } else {
        const auto length = m_in.pick(0, 16);
        payload = track.plan.mid(track.planSent, length);
        track.planSent += payload.size();
    }
    m_controller->onChunk(UploadChunk{id, seq, payload});

    if (track.state != Track::State::receiving || track.outOfSequence)
        return;
    if (seq != track.nextSeq) {
        track.outOfSequence = true;
        return;
    }
    ++track.nextSeq;
    track.sent += payload;
}

void Sequence::commit()
{
    const QString id = pickId(m_in);
    sendCommit(*m_controller, JsonObject{{"type", "UPLOAD_COMMIT"}, {"uploadId", id.toStdString()}});
    Track& track = m_tracks[id];
    if (track.state == Track::State::receiving)
        track.state = Track::State::committed;
}

void Sequence::abort()
{
    const QString id = pickId(m_in);
    JsonObject message = {{"type", "UPLOAD_ABORT"}, {"uploadId", id.toStdString()}};
    const auto reason = m_in.pick(0, 2);
    if (reason == 1)
        message["reason"] = "engineer cancelled";
    else if (reason == 2)
        message["reason"] = nullptr;
    sendAbort(*m_controller, message);
    Track& track = m_tracks[id];
    track.silent = true;
    if (track.state == Track::State::receiving || track.state == Track::State::committed)
        track.state = Track::State::aborted;
}

// A message with a field of the wrong JSON type is dropped: no answer.
void Sequence::malformed()
{
    const QString id = pickId(m_in);
    JsonObject message = {{"uploadId", id.toStdString()}, {"relativePath", "a.txt"}, {"bytesExpected", 1}};
    static const std::vector<const char*> beginKeys = {"uploadId", "relativePath", "bytesExpected", "sha256Expected"};
    static const std::vector<const char*> commitKeys = {"uploadId"};
    static const std::vector<const char*> abortKeys = {"uploadId", "reason"};
    const auto handler = m_in.pick(0, 2);
    const auto& keys = handler == 0 ? beginKeys : handler == 1 ? commitKeys : abortKeys;
    const std::string key = keys[m_in.pick(0, int(keys.size()) - 1)];
    switch (m_in.pick(0, 3)) {
    case 0: message[key] = key == "bytesExpected" ? JsonObject("12") : JsonObject(42); break;
    case 1: message[key] = JsonObject::array({1}); break;
    case 2: message[key] = JsonObject::object(); break;
    case 3: message[key] = true; break;
    }
    if ((m_in.byte() & 1))
        message = JsonObject::array({message});  // not an object at all
    const std::size_t before = m_replyCount;
    if (handler == 0)
        sendBegin(*m_controller, message);
    else if (handler == 1)
        sendCommit(*m_controller, message);
    else
        sendAbort(*m_controller, message);
    FUZZ_CHECK(m_replyCount == before, "a malformed message is not answered");
}

// A message decoded from JSON text in the input, under its own id.
void Sequence::raw()
{
    const QByteArray text = m_in.bytes(160);
    JsonObject message = parseJson(std::string_view(text.constData(), size_t(text.size())));
    if (message.is_discarded())
        return;
    if (message.is_object() && message.contains("uploadId") && message["uploadId"].is_string())
        message["uploadId"] = kRawId.toStdString();
    const JsonObject type = message.is_object() ? message.value("type", JsonObject()) : JsonObject();
    if (type == "UPLOAD_BEGIN") {
        m_beginReplies.clear();
        m_beginningId = kRawId;
        sendBegin(*m_controller, message);
        m_beginningId.reset();
    } else if (type == "UPLOAD_COMMIT") {
        sendCommit(*m_controller, message);
    } else if (type == "UPLOAD_ABORT") {
        sendAbort(*m_controller, message);
    }
}

// ---- Replies ------------------------------------------------------------------

// The documented shape of each reply, whatever the job.
void checkShape(const OrderedJson& message)
{
    FUZZ_CHECK(message.is_object() && message.size() >= 3 && message.begin().key() == "type"
                   && message["type"].is_string(),
               "a reply is an object that starts with its type");
    FUZZ_CHECK(message["uploadId"].is_string() && !message["uploadId"].get<std::string>().empty(),
               "a reply names its upload");
    if (message["type"] == "UPLOAD_ACK") {
        FUZZ_CHECK(hasKeys(message, {"type", "uploadId", "bytesReceived"})
                       && message["bytesReceived"].is_number_integer() && message["bytesReceived"].get<qint64>() > 0,
                   "UPLOAD_ACK keys");
        return;
    }
    FUZZ_CHECK(message["type"] == "UPLOAD_RESULT", "a reply is an UPLOAD_ACK or UPLOAD_RESULT");
    FUZZ_CHECK(message["ok"].is_boolean(), "UPLOAD_RESULT ok is a boolean");
    if (message["ok"] == false) {
        FUZZ_CHECK(hasKeys(message, {"type", "uploadId", "ok", "errorCode"}) && message["errorCode"].is_string()
                       && kFailureCodes.contains(QString::fromStdString(message["errorCode"].get<std::string>())),
                   "failed UPLOAD_RESULT keys and code");
        return;
    }
    const bool hashed = message.contains("sha256Actual");
    FUZZ_CHECK(hashed ? hasKeys(message, {"type", "uploadId", "ok", "finalPath", "sha256Actual"})
                      : hasKeys(message, {"type", "uploadId", "ok", "finalPath"}),
               "successful UPLOAD_RESULT keys");
    FUZZ_CHECK(message["finalPath"].is_string(), "finalPath is a string");
    FUZZ_CHECK(!hashed || (message["sha256Actual"].is_string() && isLowerHex(message["sha256Actual"], 64)),
               "sha256Actual is lower-case hexadecimal");
    const QString finalPath = QString::fromStdString(message["finalPath"].get<std::string>());
    FUZZ_CHECK(finalPath.startsWith(tree().root + QLatin1Char('/')), "a file is delivered inside the root");
    FUZZ_CHECK(!finalPath.startsWith(tree().staging + QLatin1Char('/'), Qt::CaseInsensitive)
                   && finalPath.compare(tree().staging, Qt::CaseInsensitive) != 0,
               "a file is never delivered into the staging folder, among the part files");
}

void Sequence::onReply(const OrderedJson& message)
{
    ++m_replyCount;
    checkShape(message);
    const QString id = QString::fromStdString(message["uploadId"].get<std::string>());
    if (m_beginningId) {
        FUZZ_CHECK(id == *m_beginningId && message["type"] == "UPLOAD_RESULT" && message["ok"] == false,
                   "a begin is answered only by a refusal of its own id");
        m_beginReplies.push_back(message);
        return;
    }
    const bool delivered = message["type"] == "UPLOAD_RESULT" && message["ok"] == true;
    const QString finalPath = delivered ? QString::fromStdString(message["finalPath"].get<std::string>()) : QString();
    FUZZ_CHECK(!m_delivered.contains(finalPath), "two uploads never share a final path");
    if (id == kRawId) {
        if (delivered)
            m_delivered.insert(finalPath, readFile(finalPath));
        return;
    }
    FUZZ_CHECK(m_tracks.contains(id), "replies name only ids that were used");
    Track& track = m_tracks[id];
    FUZZ_CHECK(!track.silent, "nothing answers an aborted upload");
    FUZZ_CHECK(track.state == Track::State::receiving || track.state == Track::State::committed,
               "only a running job is answered");
    if (message["type"] == "UPLOAD_ACK") {
        FUZZ_CHECK(message["bytesReceived"].get<qint64>() <= track.sent.size(),
                   "an ack counts bytes that were sent in sequence");
    } else if (!delivered) {
        track.state = Track::State::failed;
    } else {
        checkDelivery(message, track, finalPath);
    }
}

void Sequence::checkDelivery(const OrderedJson& message, Track& track, const QString& finalPath)
{
    FUZZ_CHECK(track.state == Track::State::committed && !track.outOfSequence,
               "only a committed upload with every chunk in sequence succeeds");
    FUZZ_CHECK(track.sent.size() == track.bytesExpected, "a delivered upload has the announced size");
    FUZZ_CHECK(message.contains("sha256Actual") == !track.sha256Expected.isEmpty(),
               "the digest is reported when one was announced");
    if (!track.sha256Expected.isEmpty()) {
        const QString actual = QString::fromStdString(message["sha256Actual"].get<std::string>());
        FUZZ_CHECK(actual == sha256Hex(track.sent) && actual == track.sha256Expected.toLower(),
                   "sha256Actual is the digest of the bytes sent and matches the announced one");
    }
    FUZZ_CHECK(readFile(finalPath) == track.sent, "a delivered file holds exactly the bytes sent");
    m_delivered.insert(finalPath, track.sent);
    track.state = Track::State::completed;
}

// ---- After the sequence ---------------------------------------------------------

void Sequence::checkFinalState()
{
    const Tree& t = tree();
    for (auto it = m_tracks.begin(); it != m_tracks.end(); ++it) {
        // Raw messages may begin a job again under the raw id, unseen by its track.
        const bool ended = it->state == Track::State::failed || it->state == Track::State::aborted;
        if (it.key() != kRawId && ended)
            FUZZ_CHECK(!QFile::exists(partPath(it.key())), "a failed or aborted job leaves no part file");
    }
    for (auto it = t.kept.begin(); it != t.kept.end(); ++it)
        FUZZ_CHECK(readFile(it.key()) == it.value(), "files that were in the root stay as they were");
    for (auto it = m_delivered.begin(); it != m_delivered.end(); ++it)
        FUZZ_CHECK(readFile(it.key()) == it.value(), "a delivered file stays as it was delivered");

    dispose();
    // Once the controller is gone, the root holds what was there, what was
    // delivered and nothing else: no part file, no half-copied file.
    for (const QString& file : filesBelow(t.root))
        FUZZ_CHECK(t.kept.contains(file) || m_delivered.contains(file), "no stray file is left in the root");
}

// Every audit entry is one line of JSON.
void checkAuditLog(AuditLogger& logger)
{
    const QString path = logger.logFilePath().value_or(QString());
    logger.endSession();
    for (const QByteArray& line : readFile(path).split('\n')) {
        if (line.isEmpty())
            continue;
        const auto entry = nlohmann::json::parse(line.toStdString(), nullptr, false);
        FUZZ_CHECK(entry.is_object() && entry.contains("type"), "an audit entry is a JSON object with a type");
    }
    QFile::remove(path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::ensureApplication();
    createSurroundings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QMap<QString, QByteArray> expectedSurroundings = surroundings();
    static AuditLogger logger(tree().paths.documentsDir);
    resetRoot();
    FUZZ_CHECK(logger.startSession(QStringLiteral("1700000000000"), QStringLiteral("fuzz")).ok(), "audit session");

    Reader in(data, size);
    Sequence sequence(in, logger);
    sequence.run();
    sequence.checkFinalState();
    checkAuditLog(logger);
    FUZZ_CHECK(surroundings() == expectedSurroundings, "nothing outside the root appears or changes");
    return 0;
}
