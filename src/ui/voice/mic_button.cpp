#include "ui/voice/mic_button.h"

#include "ui/voice/mic_button_overlay.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/theme_icons.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

int MicButton::toastDurationMs = 2000;

MicButton::MicButton(QWidget* parent) : QAbstractButton(parent)
{
    setFixedSize(32, 32);
    // Reached with Tab; a click must not take the focus from the message field.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    refresh();
}

MicButton::~MicButton()
{
    // The card goes with the button; a recording in progress is left to its owner.
    hideOverlay();
    QObject::disconnect(m_subscription);
}

void MicButton::setVoice(MicVoiceInput* voice)
{
    if (voice == m_voice)
        return;
    QObject::disconnect(m_subscription);
    m_voice = voice;
    m_recording = voice && voice->isRecording();
    if (voice) {
        m_subscription = connect(voice, &MicVoiceInput::stateChanged, this, [this](bool recording) {
            m_recording = recording;
            refresh();
        });
    }
    refresh();
}

void MicButton::setEnabledState(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    // A recording held while the agent goes away could never be sent and its
    // release would reach no handler: end it now rather than let it run on.
    if (!enabled && m_held)
        cancel();
    refresh();
}

QColor MicButton::iconColor() const
{
    if (!m_enabled)
        return Theme::micDisabled;
    return m_recording ? Theme::micRecording : Theme::micIdle;
}

void MicButton::refresh()
{
    const QString tip = m_enabled ? QStringLiteral("按住说话") : QStringLiteral("语音输入不可用");
    setToolTip(tip);
    setAccessibleName(tip);
    update();
}

void MicButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_enabled && underMouse())
        p.fillRect(rect(), QColor(255, 255, 255, 18));
    const QRectF icon(7, 7, 18, 18);
    Theme::paintIcon(p, icon, m_recording ? Theme::Icon::StopCircle : Theme::Icon::Microphone, iconColor());
}

void MicButton::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    press();
}

void MicButton::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->buttons() == Qt::NoButton)
        release();
}

void MicButton::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Space) {
        QAbstractButton::keyPressEvent(event);
        return;
    }
    event->accept();
    // A held key repeats; only its first press starts.
    if (event->isAutoRepeat() || m_held)
        return;
    press();
    m_heldByKey = m_held;
}

void MicButton::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Space) {
        QAbstractButton::keyReleaseEvent(event);
        return;
    }
    event->accept();
    if (event->isAutoRepeat() || !m_heldByKey)
        return;
    m_heldByKey = false;
    release();
}

// Space held while the focus goes elsewhere would never be released here.
void MicButton::focusOutEvent(QFocusEvent* event)
{
    if (m_heldByKey) {
        m_heldByKey = false;
        cancel();
    }
    QAbstractButton::focusOutEvent(event);
}

bool MicButton::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
        press();
        event->accept();
        return true;
    case QEvent::TouchEnd:
        release();
        event->accept();
        return true;
    case QEvent::TouchCancel:
        cancel();
        event->accept();
        return true;
    default: return QAbstractButton::event(event);
    }
}

void MicButton::changeEvent(QEvent* event)
{
    // The system took the press away (the window lost the pointer and keyboard).
    if (event->type() == QEvent::ActivationChange && m_held && !isActiveWindow())
        cancel();
    QAbstractButton::changeEvent(event);
}

void MicButton::press()
{
    if (!m_enabled || m_held || !m_voice)
        return;
    m_held = true;
    start();
}

void MicButton::release()
{
    if (!m_held)
        return;
    m_held = false;
    if (!m_enabled)
        return;
    if (m_starting) {
        // The recorder is still starting: stop it the moment it has started, so
        // that no recording runs on unseen.
        hideOverlay();
        m_stopWhenStarted = true;
        return;
    }
    stop();
}

void MicButton::start()
{
    showOverlay();
    m_starting = true;
    m_stopWhenStarted = false;
    m_cancelWhenStarted = false;
    QPointer<MicButton> self(this);
    m_voice->startRecording([self](Status status) {
        if (!self)
            return;
        self->m_starting = false;
        if (!status.ok()) {
            self->hideOverlay();
            self->toast(QStringLiteral("无法录音：") + status.error());
            return;
        }
        if (self->m_cancelWhenStarted) {
            self->m_cancelWhenStarted = false;
            if (self->m_voice)
                self->m_voice->cancel();
        } else if (self->m_stopWhenStarted) {
            self->m_stopWhenStarted = false;
            self->stop();
        }
    });
}

void MicButton::stop()
{
    hideOverlay();
    if (!m_voice || !m_voice->isRecording())
        return;
    QPointer<MicButton> self(this);
    const CaptureHandler onCapture = m_onCapture;
    m_voice->stopAndSave([self, onCapture](Result<std::optional<MicCapture>> result) {
        if (!result.ok()) {
            if (self)
                self->toast(QStringLiteral("录音失败：") + result.error());
            return;
        }
        if (!result.value()) {
            if (self)
                self->toast(QStringLiteral("录音太短"));
            return;
        }
        if (!onCapture)
            return;
        onCapture(*result.value(), [self](Status status) {
            if (!status.ok() && self)
                self->toast(QStringLiteral("录音失败：") + status.error());
        });
    });
}

void MicButton::cancel()
{
    hideOverlay();
    m_held = false;
    m_heldByKey = false;
    if (m_starting) {
        m_cancelWhenStarted = true;
        m_stopWhenStarted = false;
        return;
    }
    if (m_voice)
        m_voice->cancel();
}

void MicButton::toast(const QString& text)
{
    if (!isVisible())
        return;
    new MicToast(text, window(), toastDurationMs);
    Q_EMIT toastShown(text);
}

void MicButton::showOverlay()
{
    if (m_overlay || window() == this)
        return;
    m_overlay = new RecordingOverlay(window());
}

void MicButton::hideOverlay()
{
    if (!m_overlay)
        return;
    m_overlay->hide();
    m_overlay->deleteLater();
    m_overlay = nullptr;
}
