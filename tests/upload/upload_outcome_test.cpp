// What the user is told of each upload's end: one outcome per upload, sent after
// the engineer's UPLOAD_RESULT, delivered with its final path or refused or
// failed with the code the engineer got. Aborts and ignored messages tell nothing.

#include "upload_test_support.h"

#include <QDir>
#include <QSignalSpy>

namespace {

// Holds a spy on the controller's finished signal. The accessors are public because the drive
// lambdas in the case table below are not members and could not reach the protected fields of the
// base fixture.
class UploadOutcomeTest : public UploadControllerTest {
public:
    UploadSettingsStore& settings() { return *m_settings; }
    InboundUploadController& controller() { return *m_controller; }
    // The folder "dir" under the upload root, which uploads never create.
    void makeDir() { ASSERT_TRUE(QDir().mkpath(root() + QStringLiteral("/dir"))); }

protected:
    void SetUp() override
    {
        // The base SetUp creates the controller, so it has to run before the spy can connect to
        // it.
        UploadControllerTest::SetUp();
        m_spy = std::make_unique<QSignalSpy>(m_controller.get(), &InboundUploadController::finished);
    }
    QList<UploadOutcome> outcomes() const
    {
        // The spy keeps one argument list per emission, in order. The outcome is the signal's
        // first argument and is unpacked from its QVariant.
        QList<UploadOutcome> found;
        for (const QList<QVariant>& args : *m_spy)
            found.append(args.at(0).value<UploadOutcome>());
        return found;
    }
    std::unique_ptr<QSignalSpy> m_spy;
};

}  // namespace

TEST_F(UploadOutcomeTest, DeliveredUploadNamesItsFinalPath)
{
    m_controller->onBegin(begin(uploadId(1), QStringLiteral("report.pdf"), 4));
    // One chunk of 4 bytes, exactly the size announced in the begin message, so the commit has
    // nothing to object to.
    sendChunks(uploadId(1), "data", 4);
    m_controller->onCommit(commit(uploadId(1)));
    const OrderedJson result = waitForResult(uploadId(1));
    // Counted right after the result is seen, with no settle() in between, so the outcome has to
    // be out by the time the wait for the result returns.
    ASSERT_EQ(outcomes().size(), 1);
    const UploadOutcome outcome = outcomes().front();
    EXPECT_TRUE(outcome.delivered());
    EXPECT_EQ(outcome.uploadId, uploadId(1));
    EXPECT_EQ(outcome.relativePath, QStringLiteral("report.pdf"));
    // The engineer's message and the user's outcome must name the same path. A result without
    // "finalPath" reads as an empty string and fails here.
    EXPECT_EQ(outcome.finalPath, QString::fromStdString(result.value("finalPath", "")));
    EXPECT_FALSE(outcome.errorCode.has_value());
}

// One way for an upload to end badly. The name becomes the test's suffix, drive brings the upload
// to its end, and refused is true where the begin message itself is turned down, false where an
// accepted upload fails later.
struct EndCase {
    const char* name;
    std::function<void(UploadOutcomeTest&)> drive;
    const char* errorCode;
    bool refused;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class UploadEndTest : public UploadOutcomeTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(UploadEndTest, TellsTheCodeTheEngineerGot)
{
    GetParam().drive(*this);
    const OrderedJson result = waitForResult(uploadId(1));
    // An empty object means the wait ran out. Stopping here keeps the later checks from failing
    // for a less clear reason.
    ASSERT_FALSE(result.empty());
    // Gives a second, unwanted outcome time to arrive, so that the count of 1 means exactly one.
    settle();
    ASSERT_EQ(outcomes().size(), 1);
    const UploadOutcome outcome = outcomes().front();
    EXPECT_FALSE(outcome.delivered());
    // Compared twice: with the message sent to the engineer, so the two cannot differ, and with
    // the table, so they cannot both be wrong in the same way.
    EXPECT_EQ(outcome.errorCode, QString::fromStdString(result.value("errorCode", "")));
    EXPECT_EQ(outcome.errorCode, QString::fromLatin1(GetParam().errorCode));
    EXPECT_EQ(outcome.refused, GetParam().refused);
    EXPECT_EQ(outcome.relativePath, QStringLiteral("dir/a.txt"));
}

// Each drive must use uploadId(1) and "dir/a.txt", since the test body waits for that id and
// checks that path.
INSTANTIATE_TEST_SUITE_P(
    Ends, UploadEndTest,
    ::testing::Values(EndCase{"Disabled",
                              [](UploadOutcomeTest& t) {
                                  t.settings().setAllowUpload(false);
                                  t.controller().onBegin(t.begin(t.uploadId(1), QStringLiteral("dir/a.txt"), 1));
                              },
                              "UPLOAD_DISABLED", true},
                      EndCase{"NoFolder",
                              [](UploadOutcomeTest& t) {
                                  // No makeDir() here: the missing parent folder is the point of
                                  // the case.
                                  t.controller().onBegin(t.begin(t.uploadId(1), QStringLiteral("dir/a.txt"), 1));
                              },
                              "PARENT_DIR_NOT_FOUND", true},
                      EndCase{"Exists",
                              [](UploadOutcomeTest& t) {
                                  // The folder must exist first, both to write the old file into
                                  // it and to keep the missing-folder refusal from coming up
                                  // instead.
                                  t.makeDir();
                                  t.writeFile(t.finalPath(QStringLiteral("dir/a.txt")), "old");
                                  t.controller().onBegin(t.begin(t.uploadId(1), QStringLiteral("dir/a.txt"), 1));
                              },
                              "FILE_ALREADY_EXISTS", true},
                      EndCase{"ShortAtCommit",
                              [](UploadOutcomeTest& t) {
                                  t.makeDir();
                                  t.controller().onBegin(t.begin(t.uploadId(1), QStringLiteral("dir/a.txt"), 10));
                                  // Only 3 of the 10 announced bytes arrive, which comes to light
                                  // at the commit.
                                  t.sendChunks(t.uploadId(1), "abc", 3);
                                  t.controller().onCommit(t.commit(t.uploadId(1)));
                              },
                              "SIZE_MISMATCH", false},
                      EndCase{"OutOfSequence",
                              [](UploadOutcomeTest& t) {
                                  t.makeDir();
                                  t.controller().onBegin(t.begin(t.uploadId(1), QStringLiteral("dir/a.txt"), 10));
                                  // Numbering starts at 0, so a first chunk numbered 1 is out of
                                  // sequence.
                                  t.controller().onChunk(t.uploadId(1), 1, "x");
                              },
                              "SEQ_ERROR", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers an upload that is begun and then aborted, a commit for an id that was never begun, and a
// begin without an id.
TEST_F(UploadOutcomeTest, AnAbortOrAMessageForNoJobTellsNothing)
{
    m_controller->onBegin(begin(uploadId(1), QStringLiteral("a.txt"), 4));
    m_controller->onAbort(UploadAbortMessage{uploadId(1), QStringLiteral("cancelled")});
    m_controller->onCommit(commit(uploadId(2)));
    m_controller->onBegin(begin(QString(), QStringLiteral("b.txt"), 4));  // no id: no answer either
    // That nothing was told can only be checked once the controller is idle and late events have
    // had their chance to run.
    settle();
    EXPECT_TRUE(outcomes().isEmpty());
}
