#include "support/platform_skips.h"
#include "upload_test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <functional>

namespace {

// A path inside a JSON string: Windows paths carry backslashes.
QString jsonEscaped(QString path) { return path.replace(QLatin1Char('\\'), QStringLiteral("\\\\")); }

constexpr qint64 kMiB = 1024 * 1024;

// Reduces audit entries to their types in recorded order, so that a test can compare a whole
// sequence. Each entry must have a string under "type".
std::vector<std::string> auditTypes(const std::vector<nlohmann::json>& entries)
{
    std::vector<std::string> types;
    for (const auto& entry : entries)
        types.push_back(entry["type"].get<std::string>());
    return types;
}

// ---- Delivery --------------------------------------------------------------

TEST_F(UploadControllerTest, DeliversAVerifiedFileAndReportsTheDigestInLowerCase)
{
    const QString id = uploadId();
    const QByteArray data = QByteArray("orvane upload test payload ").repeated(1000);
    const QString digest = sha256Hex(data);
    m_controller->onBegin(begin(id, QStringLiteral("report.txt"), data.size(), digest.toUpper()));
    EXPECT_TRUE(m_sent.empty());  // an accepted begin is not answered
    EXPECT_TRUE(QFile::exists(partPath(id)));
    sendChunks(id, data, 1000);
    m_controller->onCommit(commit(id));

    const OrderedJson result = waitForResult(id);
    const QString target = finalPath(QStringLiteral("report.txt"));
    EXPECT_EQ(
        result.dump(),
        QStringLiteral(R"({"type":"UPLOAD_RESULT","uploadId":"%1","ok":true,"finalPath":"%2","sha256Actual":"%3"})")
            .arg(id, jsonEscaped(target), digest)
            .toStdString());
    EXPECT_EQ(readFile(target), data);
    EXPECT_FALSE(QFile::exists(partPath(id)));

    const auto audit = uploadAuditEntries();
    ASSERT_GE(audit.size(), 2u);
    EXPECT_EQ(audit.front().dump(), nlohmann::json::parse(audit.front().dump()).dump());
    EXPECT_EQ(audit.front()["type"], "HIGH_SPEED_UPLOAD_PREPARED");
    EXPECT_EQ(audit.front()["relativePath"], "report.txt");
    EXPECT_EQ(audit.front()["bytesExpected"], data.size());
    EXPECT_EQ(audit.back()["type"], "HIGH_SPEED_UPLOAD_COMPLETED");
    EXPECT_EQ(audit.back()["bytesWritten"], data.size());
    EXPECT_EQ(audit.back()["finalPath"], target.toStdString());
    EXPECT_EQ(audit.back()["sha256Actual"], digest.toStdString());
}

TEST_F(UploadControllerTest, WithoutAnnouncedHashTheResultCarriesNoDigest)
{
    const QString id = uploadId();
    ASSERT_TRUE(QDir().mkpath(root() + QStringLiteral("/docs/2024")));
    m_controller->onBegin(begin(id, QStringLiteral("docs\\2024/a.bin"), 3));
    m_controller->onChunk(UploadChunk{id, 0, QByteArray("abc")});
    m_controller->onCommit(commit(id));

    const QString target = finalPath(QStringLiteral("docs/2024/a.bin"));
    EXPECT_EQ(waitForResult(id).dump(),
              QStringLiteral(R"({"type":"UPLOAD_RESULT","uploadId":"%1","ok":true,"finalPath":"%2"})")
                  .arg(id, jsonEscaped(target))
                  .toStdString());
    EXPECT_EQ(readFile(target), QByteArray("abc"));
}

TEST_F(UploadControllerTest, ZeroByteUploadWithoutAnnouncedSizeCommits)
{
    const QString id = uploadId();
    // Sent as JSON because the point is the missing bytesExpected key. It counts as 0, which the
    // empty chunk matches, so the size check passes at commit. No acknowledgement follows, as no
    // byte has arrived.
    deliver({{"type", "UPLOAD_BEGIN"}, {"uploadId", id.toStdString()}, {"relativePath", "empty.txt"}});
    m_controller->onChunk(UploadChunk{id, 0, QByteArray()});
    m_controller->onCommit(commit(id));
    EXPECT_EQ(waitForResult(id)["ok"], true);
    EXPECT_TRUE(QFileInfo(finalPath(QStringLiteral("empty.txt"))).isFile());
    EXPECT_TRUE(messagesOfType("UPLOAD_ACK").empty());
}

TEST_F(UploadControllerTest, CommitWaitsForChunksStillBeingWritten)
{
    const QString id = uploadId();
    const QByteArray data(8 * kMiB, 'q');
    // All eight chunks and the commit are handed over without returning to the event loop. A
    // commit that did not queue behind the writes would find fewer than 8 MiB and end in
    // SIZE_MISMATCH.
    m_controller->onBegin(begin(id, QStringLiteral("big.bin"), data.size(), sha256Hex(data)));
    sendChunks(id, data, kMiB);
    m_controller->onCommit(commit(id));  // nothing has been written yet
    EXPECT_EQ(waitForResult(id)["ok"], true);
    EXPECT_EQ(readFile(finalPath(QStringLiteral("big.bin"))), data);
}

// ---- Acknowledgements --------------------------------------------------------

TEST_F(UploadControllerTest, HundredBytesInOneByteChunksAreAcknowledgedAtFivePercentSteps)
{
    const QString id = uploadId();
    m_controller->onBegin(begin(id, QStringLiteral("hundred.txt"), 100));
    sendChunks(id, QByteArray(100, 'h'), 1);
    m_controller->onCommit(commit(id));
    ASSERT_EQ(waitForResult(id)["ok"], true);

    const auto acks = messagesOfType("UPLOAD_ACK");
    std::vector<qint64> at;
    for (const auto& ack : acks)
        at.push_back(ack["bytesReceived"].get<qint64>());
    // The steps are uneven because they fit a comparison of fractions in doubles: 0.10 - 0.05
    // reaches 0.05, but 0.15 - 0.10 comes out slightly below it, so the third acknowledgement
    // waits for byte 16. Computing the steps in whole bytes would give 15 here and break this
    // list.
    EXPECT_EQ(at, (std::vector<qint64>{5, 10, 16, 22, 27, 33, 39, 45, 51, 56, 62, 67, 73, 78, 84, 89, 95, 100}));
    ASSERT_FALSE(acks.empty());
    EXPECT_EQ(acks.front().dump(),
              QStringLiteral(R"({"type":"UPLOAD_ACK","uploadId":"%1","bytesReceived":5})").arg(id).toStdString());

    const auto audit = uploadAuditEntries();
    const auto types = auditTypes(audit);
    // One audit entry per acknowledgement, not per chunk: 18 entries for 100 chunks.
    EXPECT_EQ(std::count(types.begin(), types.end(), "HIGH_SPEED_UPLOAD_CHUNK"), 18);
}

// The parameter is the announced size in bytes, with 0 for none.
class LargeUploadAcks : public UploadControllerTest, public ::testing::WithParamInterface<qint64> {};

TEST_P(LargeUploadAcks, AreSentEvery16MiB)
{
    const QString id = uploadId();
    m_controller->onBegin(begin(id, QStringLiteral("large.bin"), GetParam()));
    const QByteArray chunk(kMiB, 'L');
    // 40 MiB pass the marks at 16 and 32 MiB and stop short of 48, so exactly two acknowledgements
    // are due. With no size announced the payload is still accepted at this stage; the mismatch
    // would show only at commit.
    for (quint32 seq = 0; seq < 40; ++seq)
        m_controller->onChunk(UploadChunk{id, seq, chunk});
    settle();
    std::vector<qint64> at;
    for (const auto& ack : messagesOfType("UPLOAD_ACK"))
        at.push_back(ack["bytesReceived"].get<qint64>());
    EXPECT_EQ(at, (std::vector<qint64>{16 * kMiB, 32 * kMiB}));
    // The upload is never committed, so the job is ended by hand.
    m_controller->onAbort(UploadAbortMessage{id});
}

// 1 GiB announced (five percent would be 51.2 MiB), and no size announced at all.
INSTANTIATE_TEST_SUITE_P(InboundUploadController, LargeUploadAcks, ::testing::Values(1024 * kMiB, 0));

// ---- Refused begins ----------------------------------------------------------

struct RefusalCase {
    const char* name;
    // Arranges settings or files before the begin. It may be null, which the test checks before
    // calling it.
    std::function<void(UploadControllerTest&)> prepare;
    QString id;
    QString relativePath;
    const char* errorCode;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// The preparation lambdas stand outside the class and receive the base type, so they cast down to
// reach these public wrappers. The cast holds because the table is instantiated for this fixture
// alone.
class BeginRefusals : public UploadControllerTest, public ::testing::WithParamInterface<RefusalCase> {
public:
    void setUploadsAllowed(bool allowed) { m_settings->setAllowUpload(allowed); }
    QString stagingFolder() const { return staging(); }
    QString rootFolder() const { return root(); }
};

TEST_P(BeginRefusals, AnswerTheErrorAndCreateNoJob)
{
    const RefusalCase& c = GetParam();
    if (c.prepare)
        c.prepare(*this);
    // Some preparations create the staging path themselves. It is therefore sampled after them,
    // and only a refusal that found no staging folder is required to leave none behind.
    const bool stagingExisted = QFileInfo::exists(staging());
    QSignalSpy changes(m_controller.get(), &InboundUploadController::changed);
    m_controller->onBegin(begin(c.id, c.relativePath, 10));

    // There is no wait before this check: a refusal is answered within onBegin(). The fatal form
    // guards the index on the next line.
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0].dump(),
              QStringLiteral(R"({"type":"UPLOAD_RESULT","uploadId":"%1","ok":false,"errorCode":"%2"})")
                  .arg(c.id, QLatin1String(c.errorCode))
                  .toStdString());
    EXPECT_TRUE(m_controller->activeSnapshots().isEmpty());
    // The tray listens for changes in the list of jobs, and a refused begin never becomes a job.
    EXPECT_EQ(changes.count(), 0);
    if (!stagingExisted && QString::fromLatin1(c.errorCode) != QLatin1String("IO_ERROR")) {
        EXPECT_FALSE(QFileInfo::exists(staging()));
    }
    EXPECT_TRUE(uploadAuditEntries().empty());
}

// The table also fixes which check wins. With uploads disabled, an invalid id and path still give
// UPLOAD_DISABLED. The cases that aim into the staging folder create it first, so the expected
// INVALID_FILENAME cannot be confused with a missing parent folder, and one of them differs in
// letter case to show that case is ignored. Device names are refused even with an extension, as in
// nul.txt.
const RefusalCase kRefusals[] = {
    {"Disabled", [](auto& t) { static_cast<BeginRefusals&>(t).setUploadsAllowed(false); },
     UploadControllerTest::uploadId(), QStringLiteral("a.txt"), "UPLOAD_DISABLED"},
    {"DisabledWhateverTheOtherFields", [](auto& t) { static_cast<BeginRefusals&>(t).setUploadsAllowed(false); },
     QStringLiteral("../CON"), QStringLiteral("../.."), "UPLOAD_DISABLED"},
    {"ClimbingPath", nullptr, UploadControllerTest::uploadId(), QStringLiteral("../escape.txt"), "INVALID_FILENAME"},
    {"ClimbingBackslashPath", nullptr, UploadControllerTest::uploadId(), QStringLiteral("a\\..\\..\\escape.txt"),
     "INVALID_FILENAME"},
    {"DeviceName", nullptr, UploadControllerTest::uploadId(), QStringLiteral("nul.txt"), "INVALID_FILENAME"},
    {"EmptyPath", nullptr, UploadControllerTest::uploadId(), QString(), "INVALID_FILENAME"},
    {"IdThatClimbs", nullptr, QStringLiteral("../../escape"), QStringLiteral("a.txt"), "INVALID_FILENAME"},
    {"IdWithSeparator", nullptr, QStringLiteral("a/b"), QStringLiteral("a.txt"), "INVALID_FILENAME"},
    {"IdDotDot", nullptr, QStringLiteral(".."), QStringLiteral("a.txt"), "INVALID_FILENAME"},
    {"IdDeviceName", nullptr, QStringLiteral("COM3"), QStringLiteral("a.txt"), "INVALID_FILENAME"},
    {"MissingFolder", nullptr, UploadControllerTest::uploadId(), QStringLiteral("nodir/a.txt"), "PARENT_DIR_NOT_FOUND"},
    {"FolderIsAFile",
     [](auto& t) { UploadControllerTest::writeFile(static_cast<BeginRefusals&>(t).rootFolder() + "/f", "x"); },
     UploadControllerTest::uploadId(), QStringLiteral("f/a.txt"), "PARENT_DIR_NOT_FOUND"},
    {"ExistingFile",
     [](auto& t) { UploadControllerTest::writeFile(static_cast<BeginRefusals&>(t).rootFolder() + "/a.txt", "x"); },
     UploadControllerTest::uploadId(), QStringLiteral("a.txt"), "FILE_ALREADY_EXISTS"},
    {"ExistingFolder", [](auto& t) { QDir().mkpath(static_cast<BeginRefusals&>(t).rootFolder() + "/a.txt"); },
     UploadControllerTest::uploadId(), QStringLiteral("a.txt"), "FILE_ALREADY_EXISTS"},
    // A file delivered into the staging folder would be truncated or deleted by
    // the job whose part file it names.
    {"IntoTheStagingFolder", [](auto& t) { QDir().mkpath(static_cast<BeginRefusals&>(t).stagingFolder()); },
     UploadControllerTest::uploadId(), QStringLiteral(".orvane_upload/a.txt"), "INVALID_FILENAME"},
    {"OntoAnotherJobsPartFile", [](auto& t) { QDir().mkpath(static_cast<BeginRefusals&>(t).stagingFolder()); },
     UploadControllerTest::uploadId(), QStringLiteral(".orvane_upload\\") + UploadControllerTest::uploadId(2) + ".part",
     "INVALID_FILENAME"},
    {"IntoTheStagingFolderInOtherCase",
     [](auto& t) { QDir().mkpath(static_cast<BeginRefusals&>(t).rootFolder() + "/.Orvane_Upload"); },
     UploadControllerTest::uploadId(), QStringLiteral(".Orvane_Upload/a.txt"), "INVALID_FILENAME"},
    {"NamedAsTheStagingFolder", nullptr, UploadControllerTest::uploadId(), QStringLiteral(".orvane_upload"),
     "INVALID_FILENAME"},
    {"StagingFolderBlocked",
     [](auto& t) { UploadControllerTest::writeFile(static_cast<BeginRefusals&>(t).stagingFolder(), "x"); },
     UploadControllerTest::uploadId(), QStringLiteral("a.txt"), "IO_ERROR"},
    {"PartFileCannotBeOpened",
     [](auto& t) {
         // A folder standing where the part file belongs makes opening it for writing fail,
         // whatever rights the test runs with.
         QDir().mkpath(static_cast<BeginRefusals&>(t).stagingFolder() + "/" + UploadControllerTest::uploadId()
                       + ".part");
     },
     UploadControllerTest::uploadId(), QStringLiteral("a.txt"), "IO_ERROR"},
};

INSTANTIATE_TEST_SUITE_P(InboundUploadController, BeginRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UploadControllerTest, MalformedMessagesAreDroppedWithoutReply)
{
    const std::string id = uploadId().toStdString();
    // Each entry spoils one field by leaving it out or giving it the wrong type, and goes through
    // deliver() because the typed structs could not express that. A wrong optional field, such as
    // a number as reason, drops the message just like a wrong required one.
    const JsonObject messages[] = {
        {{"type", "UPLOAD_BEGIN"}, {"relativePath", "a.txt"}},  // no uploadId
        {{"type", "UPLOAD_BEGIN"}, {"uploadId", 5}, {"relativePath", "a.txt"}},
        {{"type", "UPLOAD_BEGIN"}, {"uploadId", id}, {"relativePath", JsonObject::array()}},
        {{"type", "UPLOAD_BEGIN"}, {"uploadId", id}, {"relativePath", "a.txt"}, {"bytesExpected", "10"}},
        {{"type", "UPLOAD_BEGIN"}, {"uploadId", id}, {"relativePath", "a.txt"}, {"sha256Expected", 1}},
        {{"type", "UPLOAD_COMMIT"}, {"uploadId", 7}},
        {{"type", "UPLOAD_ABORT"}, {"uploadId", id}, {"reason", 3}},
    };
    for (const JsonObject& message : messages)
        deliver(message);
    // These two are well formed but name an id that was never begun, and they must be just as
    // silent.
    m_controller->onCommit(commit(uploadId(9)));
    m_controller->onChunk(UploadChunk{uploadId(9), 0, QByteArray("x")});
    settle();
    EXPECT_TRUE(m_sent.empty());
    EXPECT_TRUE(m_controller->activeSnapshots().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(staging()));
}

TEST_F(UploadControllerTest, NothingIsEverWrittenOutsideTheUploadRoot)
{
    // Lists what lies under the temporary folder but not inside the upload root, leaving out paths
    // that contain "/documents". Hidden and system entries are included so that a dot file or a
    // dangling link would be noticed. The root folder itself stays in the list; its contents do
    // not.
    auto treeOutsideRoot = [&] {
        QStringList entries;
        QDirIterator it(m_tmp.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.startsWith(root() + QLatin1Char('/')) && !path.contains(QLatin1String("/documents")))
                entries << path;
        }
        return entries;
    };
    const QStringList before = treeOutsideRoot();
    // Besides plain climbing, the list holds forms that would climb only after decoding or
    // stripping, such as ..%2fx.txt and ....//x.txt. They have to be refused as well, because the
    // loop below accepts no answer with ok true.
    const QString hostilePaths[] = {QStringLiteral("../x.txt"),    QStringLiteral("..\\x.txt"),
                                    QStringLiteral("/../x.txt"),   QStringLiteral("a/../../x.txt"),
                                    QStringLiteral("./../x.txt"),  QStringLiteral("..%2fx.txt"),
                                    QStringLiteral("....//x.txt"), QStringLiteral("C:\\x.txt"),
                                    QStringLiteral("x.txt\n"),     QStringLiteral("..")};
    // The id matters as much as the path, because the part file is named after it: an id with
    // separators would lead out of the staging folder. The last one holds a NUL character in the
    // middle, which QStringLiteral keeps.
    const QString hostileIds[] = {QStringLiteral("../x"), QStringLiteral("..\\..\\x"), QStringLiteral("/tmp/x"),
                                  QStringLiteral("x/../../y"), QStringLiteral("x\u0000y")};
    int n = 0;
    for (const QString& path : hostilePaths) {
        // Chunk and commit follow although the begin is refused, to show that they find no job and
        // create nothing.
        const QString id = uploadId(++n);
        m_controller->onBegin(begin(id, path, 1));
        m_controller->onChunk(UploadChunk{id, 0, QByteArray("z")});
        m_controller->onCommit(commit(id));
    }
    for (const QString& id : hostileIds) {
        // The path is acceptable here, so the refusal can come only from the id.
        m_controller->onBegin(begin(id, QStringLiteral("ok-name.txt"), 1));
        m_controller->onChunk(UploadChunk{id, 0, QByteArray("z")});
        m_controller->onCommit(commit(id));
    }
    settle();
    for (const OrderedJson& message : m_sent)
        EXPECT_EQ(message["ok"], false) << message.dump();
    EXPECT_EQ(treeOutsideRoot(), before);
}

// ---- Failing jobs ------------------------------------------------------------

struct FailureCase {
    const char* name;
    // Runs the upload of "f.bin" with the given id; returns the file that must
    // stay untouched at the final path, if any.
    std::function<QByteArray(UploadControllerTest&, const QString& id)> run;
    const char* errorCode;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Public access for the table's lambdas, which cast down to it from the base type as the refusal
// cases do.
class JobFailures : public UploadControllerTest, public ::testing::WithParamInterface<FailureCase> {
public:
    InboundUploadController& controller() { return *m_controller; }
    QString target() const { return finalPath(QStringLiteral("f.bin")); }
    QString part(const QString& id) const { return partPath(id); }
    QString stagingFolder() const { return staging(); }
};

// Sends one single-byte chunk per number and announces exactly that many bytes, so the total
// always fits and the order of the numbers is the only thing that can be wrong. The empty return
// value says that no file is expected at the final path.
QByteArray sendSequence(JobFailures& t, const QString& id, std::initializer_list<quint32> seqs, bool commit)
{
    t.controller().onBegin(UploadControllerTest::begin(id, QStringLiteral("f.bin"), qint64(seqs.size())));
    for (const quint32 seq : seqs)
        t.controller().onChunk(UploadChunk{id, seq, QByteArray("s")});
    if (commit)
        t.controller().onCommit(UploadControllerTest::commit(id));
    return {};
}

const FailureCase kFailures[] = {
    {"DuplicateSequence",
     [](auto& t, const QString& id) {
         // Four bytes are announced and four arrive, but number 2 comes twice where 3 is due.
         return sendSequence(static_cast<JobFailures&>(t), id, {0, 1, 2, 2}, true);
     },
     "SEQ_ERROR"},
    {"FirstChunkNotZero",
     [](auto& t, const QString& id) { return sendSequence(static_cast<JobFailures&>(t), id, {1}, true); }, "SEQ_ERROR"},
    {"FewerBytesThanAnnounced",
     [](auto& t, const QString& id) {
         auto& c = static_cast<JobFailures&>(t).controller();
         c.onBegin(UploadControllerTest::begin(id, QStringLiteral("f.bin"), 10));
         c.onChunk(UploadChunk{id, 0, QByteArray("12345")});
         c.onCommit(UploadControllerTest::commit(id));
         return QByteArray();
     },
     "SIZE_MISMATCH"},
    {"PayloadWithoutAnnouncedSize",
     [](auto& t, const QString& id) {
         auto& c = static_cast<JobFailures&>(t).controller();
         // Zero announced bytes do not lift the size check: five received bytes are a mismatch at
         // commit.
         c.onBegin(UploadBeginMessage{id, QStringLiteral("f.bin"), 0, QString()});
         c.onChunk(UploadChunk{id, 0, QByteArray("12345")});
         c.onCommit(UploadControllerTest::commit(id));
         return QByteArray();
     },
     "SIZE_MISMATCH"},
    {"SizeCheckedBeforeHash",
     [](auto& t, const QString& id) {
         auto& c = static_cast<JobFailures&>(t).controller();
         // Five bytes arrive instead of ten and a hash is announced as well; the expected
         // SIZE_MISMATCH shows that the size is compared first.
         c.onBegin(UploadControllerTest::begin(id, QStringLiteral("f.bin"), 10, QString(64, QLatin1Char('0'))));
         c.onChunk(UploadChunk{id, 0, QByteArray("12345")});
         c.onCommit(UploadControllerTest::commit(id));
         return QByteArray();
     },
     "SIZE_MISMATCH"},
    {"WrongHash",
     [](auto& t, const QString& id) {
         auto& c = static_cast<JobFailures&>(t).controller();
         // The size is right, so the job gets past the size check and fails on the hash, which was
         // taken from another text.
         c.onBegin(
             UploadControllerTest::begin(id, QStringLiteral("f.bin"), 5, UploadControllerTest::sha256Hex("other")));
         c.onChunk(UploadChunk{id, 0, QByteArray("12345")});
         c.onCommit(UploadControllerTest::commit(id));
         return QByteArray();
     },
     "HASH_MISMATCH"},
    {"TargetFolderRemovedBeforeCommit",
     [](auto& t, const QString& id) {
         auto& f = static_cast<JobFailures&>(t);
         const QString folder = QFileInfo(f.target()).path() + QStringLiteral("/sub");
         QDir().mkpath(folder);
         f.controller().onBegin(UploadControllerTest::begin(id, QStringLiteral("sub/f.bin"), 5));
         f.controller().onChunk(UploadChunk{id, 0, QByteArray("12345")});
         f.settle();  // the chunk is in the part file
         QDir(folder).removeRecursively();
         f.controller().onCommit(UploadControllerTest::commit(id));
         return QByteArray();
     },
     "IO_ERROR"},
    {"FileAppearedAfterBegin",
     [](auto& t, const QString& id) {
         auto& f = static_cast<JobFailures&>(t);
         f.controller().onBegin(UploadControllerTest::begin(id, QStringLiteral("f.bin"), 5));
         f.controller().onChunk(UploadChunk{id, 0, QByteArray("12345")});
         // The begin found the name free and accepted it. The file appears afterwards, so the
         // commit has to notice it by itself; returning the contents lets the test prove that they
         // survived.
         UploadControllerTest::writeFile(f.target(), "the user's own file");
         f.controller().onCommit(UploadControllerTest::commit(id));
         return QByteArray("the user's own file");
     },
     "FILE_ALREADY_EXISTS"},
};

TEST_P(JobFailures, AnswerTheCodeDeleteThePartFileAndIgnoreWhatFollows)
{
    const FailureCase& c = GetParam();
    const QString id = uploadId();
    // Nonempty contents mean that a file with exactly these bytes must still be at the final path
    // afterwards.
    const QByteArray untouched = c.run(*this, id);

    const OrderedJson result = waitForResult(id);
    EXPECT_EQ(result.dump(),
              QStringLiteral(R"({"type":"UPLOAD_RESULT","uploadId":"%1","ok":false,"errorCode":"%2"})")
                  .arg(id, QLatin1String(c.errorCode))
                  .toStdString());
    settle();
    // exists() follows links and is false for a dangling one, hence the second question.
    EXPECT_FALSE(QFileInfo::exists(partPath(id)) || QFileInfo(partPath(id)).isSymLink());
    if (untouched.isEmpty())
        EXPECT_FALSE(QFileInfo::exists(target()));
    else
        EXPECT_EQ(readFile(target()), untouched);
    EXPECT_TRUE(m_controller->activeSnapshots().isEmpty());

    // The failed job ignores later chunks and commits silently.
    const size_t sentBefore = m_sent.size();
    // The late events leave no trace in the audit log either: its last entry, checked below, is
    // still the failure.
    m_controller->onChunk(UploadChunk{id, 5, QByteArray("late")});
    m_controller->onCommit(commit(id));
    settle();
    EXPECT_EQ(m_sent.size(), sentBefore);

    const auto audit = uploadAuditEntries();
    ASSERT_FALSE(audit.empty());
    EXPECT_EQ(audit.back()["type"], "HIGH_SPEED_UPLOAD_FAILED");
    EXPECT_FALSE(audit.back().contains("finalPath"));
}

INSTANTIATE_TEST_SUITE_P(InboundUploadController, JobFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Abort -------------------------------------------------------------------

TEST_F(UploadControllerTest, AbortDeletesThePartFileAndIsRecordedButNotAnswered)
{
    // `extra` is merged into the abort message, which allows a reason with text, no reason key at
    // all, and an explicit null; the last two are both recorded as "unknown".
    struct Case {
        JsonObject extra;
        const char* recordedReason;
    };
    const Case cases[] = {{{{"reason", "engineer cancelled"}}, "engineer cancelled"},
                          {JsonObject::object(), "unknown"},
                          {{{"reason", nullptr}}, "unknown"}};
    int n = 0;
    for (const Case& c : cases) {
        const QString id = uploadId(++n);
        m_controller->onBegin(begin(id, QStringLiteral("abort%1.bin").arg(n), 10));
        m_controller->onChunk(UploadChunk{id, 0, QByteArray("12345")});
        // Lets the chunk reach the part file, so that the abort has something to delete. Half of
        // the ten bytes have then been acknowledged, which is why the test compares message counts
        // instead of expecting none.
        settle();
        JsonObject abort = {{"type", "UPLOAD_ABORT"}, {"uploadId", id.toStdString()}};
        abort.update(c.extra);
        const size_t sentBeforeAbort = m_sent.size();
        deliver(abort);
        settle();
        EXPECT_EQ(m_sent.size(), sentBeforeAbort);
        EXPECT_FALSE(QFile::exists(partPath(id)));
        EXPECT_TRUE(m_controller->activeSnapshots().isEmpty());
    }
    const size_t sentBefore = m_sent.size();
    m_controller->onAbort(UploadAbortMessage{uploadId(99)});  // unknown: nothing happens
    settle();
    EXPECT_EQ(m_sent.size(), sentBefore);
    EXPECT_TRUE(messagesOfType("UPLOAD_RESULT").empty());

    std::vector<std::string> reasons;
    for (const auto& entry : uploadAuditEntries()) {
        if (entry["type"] == "HIGH_SPEED_UPLOAD_ABORTED")
            reasons.push_back(entry["reason"]);
    }
    // Three entries for four aborts: the one with the unknown id is not recorded.
    EXPECT_EQ(reasons, (std::vector<std::string>{"engineer cancelled", "unknown", "unknown"}));
}

TEST_F(UploadControllerTest, AbortWhileChunksAreBeingWrittenStopsEverything)
{
    const QString id = uploadId();
    m_controller->onBegin(begin(id, QStringLiteral("abort.bin"), 64 * kMiB));
    const QByteArray chunk(kMiB, 'A');
    for (quint32 seq = 0; seq < 64; ++seq)
        m_controller->onChunk(UploadChunk{id, seq, chunk});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messagesOfType("UPLOAD_ACK").empty(); }, 20000));
    m_controller->onAbort(UploadAbortMessage{id, QStringLiteral("stop")});
    const size_t sentAtAbort = m_sent.size();
    m_controller->onCommit(commit(id));
    settle();

    EXPECT_EQ(m_sent.size(), sentAtAbort);
    EXPECT_FALSE(QFile::exists(partPath(id)));
    EXPECT_FALSE(QFile::exists(finalPath(QStringLiteral("abort.bin"))));
    // Nothing but the lock this running program holds on the folder.
    EXPECT_EQ(QDir(staging()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{InboundUploadController::kStagingLockName});
}

TEST_F(UploadControllerTest, AbortAfterCompletionKeepsTheDeliveredFile)
{
    const QString id = uploadId();
    m_controller->onBegin(begin(id, QStringLiteral("kept.txt"), 4));
    m_controller->onChunk(UploadChunk{id, 0, QByteArray("kept")});
    m_controller->onCommit(commit(id));
    ASSERT_EQ(waitForResult(id)["ok"], true);
    // The finished job is still known until its removal delay has passed. The abort is therefore
    // recorded, but it must not touch the file, which now belongs to the user.
    m_controller->onAbort(UploadAbortMessage{id, QStringLiteral("late")});
    EXPECT_EQ(readFile(finalPath(QStringLiteral("kept.txt"))), QByteArray("kept"));
    EXPECT_EQ(auditTypes(uploadAuditEntries()).back(), "HIGH_SPEED_UPLOAD_ABORTED");
}

TEST_F(UploadControllerTest, SecondBeginWithTheSameIdAbortsTheEarlierJobFirst)
{
    ORVANE_SKIP_UNDER_WINE("Wine keeps an open file's name until its last handle closes, so the part file of the "
                           "same upload cannot be made again at once");
    const QString id = uploadId();
    m_controller->onBegin(begin(id, QStringLiteral("first.bin"), 10));
    m_controller->onChunk(UploadChunk{id, 0, QByteArray("old--")});
    m_controller->onBegin(begin(id, QStringLiteral("second.bin"), 5));
    m_controller->onChunk(UploadChunk{id, 0, QByteArray("new!!")});
    m_controller->onCommit(commit(id));

    EXPECT_EQ(waitForResult(id)["ok"], true);
    EXPECT_EQ(readFile(finalPath(QStringLiteral("second.bin"))), QByteArray("new!!"));
    EXPECT_FALSE(QFile::exists(finalPath(QStringLiteral("first.bin"))));
    EXPECT_FALSE(QFile::exists(partPath(id)));
    EXPECT_EQ(messagesOfType("UPLOAD_RESULT").size(), 1u);
    EXPECT_EQ(auditTypes(uploadAuditEntries()),
              (std::vector<std::string>{"HIGH_SPEED_UPLOAD_PREPARED", "HIGH_SPEED_UPLOAD_ABORTED",
                                        "HIGH_SPEED_UPLOAD_PREPARED", "HIGH_SPEED_UPLOAD_CHUNK",
                                        "HIGH_SPEED_UPLOAD_COMPLETED"}));
}

// ---- Tray view, removal and disposal -------------------------------------------

TEST_F(UploadControllerTest, SnapshotsFollowTheJobsAndFinishedJobsAreRemovedLater)
{
    const std::chrono::milliseconds shown{300};
    m_controller->setRemovalDelays({shown, shown, shown});
    QSignalSpy changes(m_controller.get(), &InboundUploadController::changed);
    const QString done = uploadId(1);
    const QString running = uploadId(2);
    m_controller->onBegin(begin(done, QStringLiteral("done.txt"), 2));
    m_controller->onBegin(begin(running, QStringLiteral("running.txt"), 20));
    EXPECT_EQ(changes.count(), 2);
    m_controller->onChunk(UploadChunk{running, 0, QByteArray(5, 'r')});
    settle();
    EXPECT_EQ(changes.count(), 3);  // the acknowledgement

    auto snapshots = m_controller->activeSnapshots();
    ASSERT_EQ(snapshots.size(), 2);
    EXPECT_EQ(snapshots[0].relativePath, QStringLiteral("done.txt"));
    EXPECT_EQ(snapshots[0].progress(), 0.0);
    EXPECT_EQ(snapshots[1].bytesExpected, 20);
    EXPECT_EQ(snapshots[1].bytesReceived, 5);
    EXPECT_DOUBLE_EQ(snapshots[1].progress(), 0.25);

    m_controller->onChunk(UploadChunk{done, 0, QByteArray("ok")});
    m_controller->onCommit(commit(done));
    waitForResult(done);
    snapshots = m_controller->activeSnapshots();
    ASSERT_EQ(snapshots.size(), 1);  // a finished job leaves the tray at once
    EXPECT_EQ(snapshots[0].relativePath, QStringLiteral("running.txt"));
    const int afterCompletion = changes.count();
    EXPECT_TRUE(QTest::qWaitFor([&] { return changes.count() == afterCompletion + 1; }, 10000));

    // While it lingered the job ignored a commit; now it is gone altogether.
    m_controller->onCommit(commit(done));
    m_controller->onAbort(UploadAbortMessage{done});
    settle();  // whatever they queued has run
    EXPECT_EQ(changes.count(), afterCompletion + 1);
}

TEST(UploadJobSnapshot, ProgressIsClampedAndZeroWithoutAnnouncedSize)
{
    // The fields are path, announced size and received bytes. A size of zero or below gives 0
    // rather than a division, and 10 of 4 bytes is held at 1.0.
    EXPECT_EQ((UploadJobSnapshot{QString(), 0, 10}.progress()), 0.0);
    EXPECT_EQ((UploadJobSnapshot{QString(), -5, 10}.progress()), 0.0);
    EXPECT_EQ((UploadJobSnapshot{QString(), 4, 10}.progress()), 1.0);
    EXPECT_DOUBLE_EQ((UploadJobSnapshot{QString(), 4, 3}.progress()), 0.75);
}

TEST_F(UploadControllerTest, DisposeDeletesPartFilesSendsNothingAndIgnoresLaterEvents)
{
    ORVANE_SKIP_UNDER_WINE("Wine keeps an open file's name until its last handle closes, so a part file "
                           "still held by its writer does not vanish when removed");
    QSignalSpy changes(m_controller.get(), &InboundUploadController::changed);
    const QString a = uploadId(1);
    const QString b = uploadId(2);
    m_controller->onBegin(begin(a, QStringLiteral("a.bin"), 10));
    m_controller->onBegin(begin(b, QStringLiteral("b.bin"), 10));
    m_controller->onChunk(UploadChunk{a, 0, QByteArray("12345")});
    m_controller->dispose();
    EXPECT_FALSE(QFile::exists(partPath(a)));
    EXPECT_FALSE(QFile::exists(partPath(b)));
    EXPECT_TRUE(m_controller->activeSnapshots().isEmpty());
    const int changesAtDispose = changes.count();

    m_controller->onChunk(UploadChunk{a, 1, QByteArray("67890")});
    m_controller->onCommit(commit(a));
    m_controller->onBegin(begin(uploadId(3), QStringLiteral("c.bin"), 1));
    settle();
    EXPECT_TRUE(m_sent.empty());
    EXPECT_EQ(changes.count(), changesAtDispose);
    EXPECT_FALSE(QFile::exists(partPath(uploadId(3))));
}

TEST_F(UploadControllerTest, WriteBacklogSignalsFullAndDrained)
{
    QSignalSpy backlog(m_controller.get(), &InboundUploadController::writeBacklogChanged);
    const QString id = uploadId();
    m_controller->onBegin(begin(id, QStringLiteral("backlog.bin"), 100 * kMiB));
    const QByteArray chunk(kMiB, 'b');
    // The 100 MiB are queued without a pause, faster than they can be worked off. The signal must
    // fire once when the backlog becomes full and once when it has drained, not for each chunk, so
    // a listener can pause and resume the sender with it.
    for (quint32 seq = 0; seq < 100; ++seq)
        m_controller->onChunk(UploadChunk{id, seq, chunk});
    settle();
    ASSERT_EQ(backlog.count(), 2);
    EXPECT_EQ(backlog[0][0].toBool(), true);
    EXPECT_EQ(backlog[1][0].toBool(), false);
}

// ---- Commit across file systems ------------------------------------------------

// The target folder is another file system mounted inside the root, so the
// part file cannot be renamed into place and is copied instead. (A link to
// another file system would do too, but links below the root are refused.)
class CrossDeviceCommit : public UploadControllerTest {
protected:
    void SetUp() override
    {
        // The base has to run first, because the mount point lies inside the upload root.
        UploadControllerTest::SetUp();
        m_mountPoint = root() + QStringLiteral("/other");
        ASSERT_TRUE(QDir().mkpath(m_mountPoint));
        QProcess mount;
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=16m"),
                     QStringLiteral("tmpfs"), m_mountPoint});
        m_mounted = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
        // Mounting usually needs privileges that a test run lacks, so a failure skips the test
        // instead of failing it. TearDown() runs after a skip too, which is why m_mounted records
        // whether there is anything to unmount.
        if (!m_mounted)
            GTEST_SKIP() << "cannot mount a second file system here: " << mount.readAllStandardError().toStdString();
    }

    void TearDown() override
    {
        UploadControllerTest::TearDown();
        // The lazy form detaches the mount at once, even if something still has it open.
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_mountPoint});
    }

    QString elsewhere() const { return m_mountPoint; }

    QString m_mountPoint;
    bool m_mounted = false;
};

TEST_F(CrossDeviceCommit, CopiesTheFileIntoPlace)
{
    const QString id = uploadId();
    // The odd 7 bytes make the last chunk a short one, so a copy that handled only full blocks
    // would lose the end of the file.
    const QByteArray data(3 * kMiB + 7, 'c');
    m_controller->onBegin(begin(id, QStringLiteral("other/copied.bin"), data.size(), sha256Hex(data)));
    sendChunks(id, data, kMiB);
    m_controller->onCommit(commit(id));
    const OrderedJson result = waitForResult(id);
    EXPECT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(readFile(elsewhere() + QStringLiteral("/copied.bin")), data);
    EXPECT_FALSE(QFile::exists(partPath(id)));
}

TEST_F(CrossDeviceCommit, CopyNeverReplacesAFileThatAppeared)
{
    const QString id = uploadId();
    m_controller->onBegin(begin(id, QStringLiteral("other/taken.bin"), 5));
    m_controller->onChunk(UploadChunk{id, 0, QByteArray("12345")});
    // Appears after the begin was accepted, as in the FileAppearedAfterBegin case, but here the
    // commit has to copy. Copying must refuse an existing name just as moving does, and must
    // remove the part file all the same.
    writeFile(elsewhere() + QStringLiteral("/taken.bin"), "mine");
    m_controller->onCommit(commit(id));
    EXPECT_EQ(waitForResult(id)["errorCode"], "FILE_ALREADY_EXISTS");
    EXPECT_EQ(readFile(elsewhere() + QStringLiteral("/taken.bin")), QByteArray("mine"));
    EXPECT_FALSE(QFile::exists(partPath(id)));
}

}  // namespace

// The upload root spelt another way names the same staging folder: the first
// BEGIN there must not sweep away the part file of a job that is still running.
TEST_F(UploadControllerTest, TheRootSpeltAnotherWayLeavesARunningJobsPartFileAlone)
{
    const QString running = uploadId(1);
    m_controller->onBegin(begin(running, QStringLiteral("a.bin"), 2));
    settle();
    sendChunks(running, "ab", 2);
    settle();
    ASSERT_TRUE(QFile::exists(partPath(running)));

    m_settings->setUploadRoot(root() + QDir::separator() + QStringLiteral(".") + QDir::separator());
    m_controller->onBegin(begin(uploadId(2), QStringLiteral("b.bin"), 1));
    settle();
    EXPECT_TRUE(QFile::exists(partPath(running)));
    m_controller->onCommit(commit(running));
    const OrderedJson result = waitForResult(running);
    EXPECT_EQ(result.value("ok", false), true) << result.dump();
}
