#include "ui/voice/mic_button.h"
#include "ui_test_support.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

// A recorder whose answers the test decides; start can be held back to show a
// release that arrives while the recording is still starting.
class FakeVoice : public MicVoiceInput {
public:
    // Counts the request even when it is held back. A held start keeps the callback, leaves
    // recording false and emits nothing, so the button sees a recorder that has not answered yet.
    void startRecording(StartDone done) override
    {
        ++starts;
        if (holdStart) {
            pendingStart = std::move(done);
            return;
        }
        finishStart(std::move(done));
    }
    // Needs a startRecording call made with holdStart set beforehand, because that call supplies
    // the callback. startError is read here, at the time of the answer, not at the press.
    void releaseStart() { finishStart(std::move(pendingStart)); }
    // The state drops and the signal goes out before done runs, so the button already sees a
    // stopped recorder when the result arrives. An error wins over a capture. An empty optional is
    // a success that yielded no recording, which the button reports as too short.
    void stopAndSave(StopDone done) override
    {
        ++stops;
        recording = false;
        Q_EMIT stateChanged(false);
        if (!stopError.isEmpty())
            return done(Error{stopError});
        if (!capture)
            return done(std::optional<MicCapture>{});
        done(std::optional<MicCapture>{*capture});
    }
    // There is no callback here, so stateChanged(false) is the only answer to a cancel.
    void cancel() override
    {
        ++cancels;
        recording = false;
        Q_EMIT stateChanged(false);
    }
    bool isRecording() const override { return recording; }

    bool holdStart = false;
    QString startError;
    QString stopError;
    std::optional<MicCapture> capture = MicCapture{QStringLiteral("/voice/a.wav"), QByteArray(44, 'x'), 1500, 16000};
    int starts = 0, stops = 0, cancels = 0;
    bool recording = false;
    StartDone pendingStart;

private:
    // A failed start leaves recording false and emits no signal; the callback alone carries the
    // error. On success the flag and the signal come before done, so a button that stops or
    // cancels from inside done meets a recorder that is already running.
    void finishStart(StartDone done)
    {
        if (!startError.isEmpty())
            return done(Error{startError});
        recording = true;
        Q_EMIT stateChanged(true);
        done(Status::success());
    }
};

class MicButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The duration is static, so this value stays in force after the test ends.
        MicButton::toastDurationMs = 60000;  // toasts stay up while the test looks at them
        window.resize(500, 400);
        button = new MicButton(&window);
        button->move(400, 340);
        button->setVoice(&voice);
        button->setEnabledState(true);
        // The capture is stored before the result is given, so a handler that fails still counts
        // as having been called. An empty handlerError means success.
        button->setCaptureHandler([this](const MicCapture& capture, std::function<void(Status)> done) {
            captures.append(capture);
            done(handlerError.isEmpty() ? Status::success() : Status(Error{handlerError}));
        });
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void press() { QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, QPoint(16, 16)); }
    // The press grabs the pointer, so the release reaches the button wherever it is.
    void releaseOutside() { QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(-150, -200)); }
    // Labels that are still children of the window but hidden do not count as toasts.
    QStringList toasts() const
    {
        QStringList texts;
        for (QLabel* label : window.findChildren<QLabel*>(QStringLiteral("micToast")))
            if (label->isVisible())
                texts << label->text();
        return texts;
    }
    bool cardShown() const
    {
        for (QWidget* w : window.findChildren<QWidget*>(QStringLiteral("recordingOverlay")))
            if (w->isVisible())
                return true;
        return false;
    }

    QWidget window;
    FakeVoice voice;
    MicButton* button = nullptr;
    QList<MicCapture> captures;
    QString handlerError;
};

TEST_F(MicButtonTest, HoldRecordsAndReleaseSendsTheCapture)
{
    press();
    EXPECT_EQ(voice.starts, 1);
    EXPECT_TRUE(cardShown());
    EXPECT_TRUE(button->showsRecording());
    EXPECT_EQ(button->iconColor(), QColor(0xE0, 0x55, 0x61));
    RecordingOverlay* card = button->recordingOverlay();
    ASSERT_NE(card, nullptr);
    // With this attribute the card lets pointer events through to the widgets beneath it.
    EXPECT_TRUE(card->testAttribute(Qt::WA_TransparentForMouseEvents));

    releaseOutside();
    EXPECT_EQ(voice.stops, 1);
    // Stops the test here if nothing was captured, since the next lines read the first element.
    ASSERT_EQ(captures.size(), 1);
    EXPECT_EQ(captures[0].path, QStringLiteral("/voice/a.wav"));
    EXPECT_EQ(captures[0].durationMs, 1500);
    // Lets posted events run before the card is looked for again.
    QApplication::processEvents();
    EXPECT_FALSE(cardShown());
    EXPECT_TRUE(toasts().isEmpty());
    EXPECT_EQ(button->iconColor(), QColor(0x6B, 0x9F, 0xFF));
}

TEST_F(MicButtonTest, NotEnabledIgnoresPressesAndSaysSo)
{
    EXPECT_EQ(button->toolTip(), QStringLiteral("按住说话"));
    button->setEnabledState(false);
    EXPECT_EQ(button->toolTip(), QStringLiteral("语音输入不可用"));
    EXPECT_EQ(button->accessibleName(), QStringLiteral("语音输入不可用"));
    EXPECT_EQ(button->iconColor(), QColor(0x3C, 0x3C, 0x3C));
    press();
    releaseOutside();
    EXPECT_EQ(voice.starts, 0);
    EXPECT_EQ(voice.stops, 0);
    EXPECT_FALSE(cardShown());
}

// One way for a recording to fail. An empty error string lets that step succeed, so each case
// breaks a single step.
struct FailureCase {
    const char* name;
    const char* startError;
    bool tooShort;
    const char* stopError;
    const char* handlerError;
    const char* toast;
    // How often the capture handler is expected to run: 1 only when sending itself fails, 0 when
    // the failure comes earlier.
    int captures;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class MicButtonFailures : public MicButtonTest, public ::testing::WithParamInterface<FailureCase> {};

// The list of toasts is compared as a whole, so a second toast fails the test just as a missing
// one does. With "sendingFails", start and stop succeed, the handler stores the capture and
// returns "not connected", and the toast puts its prefix before that text.
TEST_P(MicButtonFailures, EndWithAToastAndNoCard)
{
    const FailureCase& c = GetParam();
    voice.startError = QString::fromUtf8(c.startError);
    voice.stopError = QString::fromUtf8(c.stopError);
    if (c.tooShort)
        voice.capture.reset();
    handlerError = QString::fromUtf8(c.handlerError);
    press();
    releaseOutside();
    QApplication::processEvents();
    EXPECT_EQ(toasts(), QStringList{QString::fromUtf8(c.toast)});
    EXPECT_FALSE(cardShown());
    EXPECT_EQ(captures.size(), c.captures);
    EXPECT_FALSE(voice.isRecording());
}

INSTANTIATE_TEST_SUITE_P(Toasts, MicButtonFailures,
                         ::testing::Values(FailureCase{"microphoneRefused", "Bad state: 麦克风权限被拒绝", false, "",
                                                       "", "无法录音：Bad state: 麦克风权限被拒绝", 0},
                                           FailureCase{"tooShort", "", true, "", "", "录音太短", 0},
                                           FailureCase{"savingFails", "", false, "No space left on device", "",
                                                       "录音失败：No space left on device", 0},
                                           FailureCase{"sendingFails", "", false, "", "not connected",
                                                       "录音失败：not connected", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The release comes before the recorder has answered, when there is nothing to stop yet. The
// button has to remember it: stops stays 0 until the held start is answered, then becomes 1, and
// the capture is still delivered.
TEST_F(MicButtonTest, ReleaseWhileStartingStopsOnceStarted)
{
    voice.holdStart = true;
    press();
    EXPECT_TRUE(cardShown());
    releaseOutside();
    QApplication::processEvents();
    EXPECT_FALSE(cardShown());
    EXPECT_EQ(voice.stops, 0);

    voice.releaseStart();
    EXPECT_EQ(voice.stops, 1);  // stopped as soon as it had started
    EXPECT_FALSE(voice.isRecording());
    EXPECT_EQ(captures.size(), 1);
}

TEST_F(MicButtonTest, SystemCancelDropsTheRecording)
{
    press();
    ASSERT_TRUE(voice.isRecording());
    QTouchEvent cancel(QEvent::TouchCancel);
    QApplication::sendEvent(button, &cancel);
    EXPECT_EQ(voice.cancels, 1);
    EXPECT_FALSE(voice.isRecording());
    // The mouse release after a cancel must not count as the end of a recording, or stops would
    // become 1.
    releaseOutside();
    QApplication::processEvents();
    EXPECT_EQ(voice.stops, 0);
    EXPECT_TRUE(captures.isEmpty());
    EXPECT_FALSE(cardShown());
    EXPECT_TRUE(toasts().isEmpty());
}

// Disabling the button during a hold discards the recording as a cancel does, without waiting for
// the release.
TEST_F(MicButtonTest, AgentLeavingWhileHeldCancelsTheRecording)
{
    press();
    ASSERT_TRUE(voice.isRecording());
    button->setEnabledState(false);
    EXPECT_EQ(voice.cancels, 1);
    EXPECT_FALSE(voice.isRecording());
    QApplication::processEvents();
    EXPECT_FALSE(cardShown());
}

// Answering the held start sets recording to true, so a cancel sent only before that answer would
// leave the recorder running and fail the test. The single cancel has to follow the answer.
TEST_F(MicButtonTest, CancelWhileStartingCancelsOnceStarted)
{
    voice.holdStart = true;
    press();
    QTouchEvent cancel(QEvent::TouchCancel);
    QApplication::sendEvent(button, &cancel);
    voice.releaseStart();
    EXPECT_EQ(voice.cancels, 1);
    EXPECT_FALSE(voice.isRecording());
    EXPECT_EQ(voice.stops, 0);
}

// The signals are emitted by hand while both recording flags stay false, so showsRecording has to
// follow the signal's argument from the current recorder.
TEST_F(MicButtonTest, FollowsTheStateOfANewRecorder)
{
    FakeVoice other;
    button->setVoice(&other);
    Q_EMIT voice.stateChanged(true);  // the old recorder is no longer listened to
    EXPECT_FALSE(button->showsRecording());
    Q_EMIT other.stateChanged(true);
    EXPECT_TRUE(button->showsRecording());
}

TEST_F(MicButtonTest, NoToastWhileOffScreen)
{
    // An empty capture would normally bring up the too-short toast, so its absence comes from the
    // button being hidden.
    voice.capture.reset();
    press();
    button->hide();
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(16, 16));
    EXPECT_EQ(voice.stops, 1);
    EXPECT_TRUE(toasts().isEmpty());
}

}  // namespace

namespace {

// Holding Space on the focused button records as holding the pointer does; the
// key's auto-repeat neither starts a second recording nor ends the first.
TEST_F(MicButtonTest, HoldingSpaceRecordsAndReleasingItSends)
{
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());
    QTest::sendKeyEvent(QTest::KeyAction::Press, button, Qt::Key_Space, ' ', Qt::NoModifier);
    EXPECT_EQ(voice.starts, 1);
    EXPECT_TRUE(cardShown());
    for (int i = 0; i < 3; ++i) {
        QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
        QApplication::sendEvent(button, &repeatRelease);
        QKeyEvent repeatPress(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
        QApplication::sendEvent(button, &repeatPress);
    }
    EXPECT_EQ(voice.starts, 1);
    EXPECT_EQ(voice.stops, 0);
    QTest::sendKeyEvent(QTest::KeyAction::Release, button, Qt::Key_Space, ' ', Qt::NoModifier);
    EXPECT_EQ(voice.stops, 1);
    EXPECT_EQ(captures.size(), 1);
}

TEST_F(MicButtonTest, FocusLeavingWhileSpaceIsHeldDropsTheRecording)
{
    auto* other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    other->show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    button->setFocus(Qt::TabFocusReason);
    QTest::sendKeyEvent(QTest::KeyAction::Press, button, Qt::Key_Space, ' ', Qt::NoModifier);
    ASSERT_EQ(voice.starts, 1);
    other->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(voice.cancels, 1);
    EXPECT_TRUE(captures.isEmpty());
    QApplication::processEvents();
    EXPECT_FALSE(cardShown());
}

TEST_F(MicButtonTest, IsAButtonToAssistiveTechnology)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("按住说话"));
    EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
}

}  // namespace
