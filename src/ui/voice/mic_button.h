#pragma once
// The push-to-talk button of the agent conversation: hold to record, release to
// send. It drives a MicVoiceInput (the window adapts its voice recording service
// to it), shows the recording card while held and reports problems as toasts.

#include "base/result.h"
#include "models/voice.h"
#include "ui/voice/mic_button_overlay.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QPointer>
#include <functional>
#include <optional>

// One finished recording, as the button hands it to its owner.
using MicCapture = VoiceCapture;

// What the button needs of the recorder. Callbacks run on the event loop; they
// may run before the call returns.
class MicVoiceInput : public QObject {
    Q_OBJECT
public:
    using StartDone = std::function<void(Status)>;
    // none: nothing was recording, or the recording was too short.
    using StopDone = std::function<void(Result<std::optional<MicCapture>>)>;

    using QObject::QObject;
    virtual void startRecording(StartDone done) = 0;
    virtual void stopAndSave(StopDone done) = 0;
    virtual void cancel() = 0;
    virtual bool isRecording() const = 0;

Q_SIGNALS:
    void stateChanged(bool recording);
};

// A button to assistive technology and the keyboard: holding Space while it has
// the focus records as holding the pointer on it does. It has no click action.
class MicButton : public QAbstractButton {
    Q_OBJECT
public:
    // Receives each finished recording; calls done when it has been sent.
    using CaptureHandler = std::function<void(const MicCapture&, std::function<void(Status)> done)>;

    explicit MicButton(QWidget* parent = nullptr);
    ~MicButton() override;

    // Not owned. Switching to another instance moves the subscription over.
    void setVoice(MicVoiceInput* voice);
    void setEnabledState(bool enabled);
    void setCaptureHandler(CaptureHandler handler) { m_onCapture = std::move(handler); }

    bool isUsable() const { return m_enabled; }
    bool showsRecording() const { return m_recording; }
    QColor iconColor() const;
    RecordingOverlay* recordingOverlay() const { return m_overlay; }

    static int toastDurationMs;

Q_SIGNALS:
    void toastShown(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void press();
    void release();
    void start();
    void stop();
    void cancel();
    void toast(const QString& text);
    void showOverlay();
    void hideOverlay();
    void refresh();

    QPointer<MicVoiceInput> m_voice;
    QMetaObject::Connection m_subscription;
    bool m_enabled = false;
    bool m_recording = false;  // the last state the recorder reported
    bool m_held = false;       // a press that has not been released or cancelled
    bool m_heldByKey = false;  // that press is Space held down
    bool m_starting = false;   // waiting for startRecording
    bool m_stopWhenStarted = false;
    bool m_cancelWhenStarted = false;
    CaptureHandler m_onCapture;
    QPointer<RecordingOverlay> m_overlay;
};
