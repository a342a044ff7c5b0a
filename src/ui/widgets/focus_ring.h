#pragma once
// Draws the keyboard focus of every control of one window as a clear ring in the
// accent colour, also on the controls that paint themselves (the copy and send
// buttons, the message lists, the terminal views, the tray header, the cards).
// The ring is a child laid over the focused control that takes no input; text
// fields keep their own accent outline instead. Owned by the window it serves.
// Thread: the GUI thread.

#include <QObject>
#include <QPointer>

class QWidget;

class FocusRing : public QObject {
    Q_OBJECT
public:
    explicit FocusRing(QWidget* window);

    // The control the ring is drawn on now, if any.
    QWidget* ringedWidget() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ring(QWidget* widget);
    void unring();

    QWidget* m_window;
    QPointer<QWidget> m_ring;
    QPointer<QWidget> m_target;
};
