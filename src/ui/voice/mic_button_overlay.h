#pragma once
// The two transient layers of the push-to-talk button, both children of the
// window above everything else: the recording card (lets the pointer through)
// and the toast bar at the bottom of the window.

#include <QLabel>
#include <QVariantAnimation>
#include <QWidget>

class RecordingOverlay : public QWidget {
    Q_OBJECT
public:
    explicit RecordingOverlay(QWidget* window);

    // Centres the card in the window; called on show and when the window resizes.
    void place();
    qreal pulse() const { return m_pulse; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QVariantAnimation m_animation;
    qreal m_pulse = 0;
};

class MicToast : public QLabel {
    Q_OBJECT
public:
    MicToast(const QString& text, QWidget* window, int durationMs);
};
