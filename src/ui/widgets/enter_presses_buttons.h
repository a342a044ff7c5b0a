#pragma once
// Makes Return and Enter press the focused push or tool button of one window, as
// Space does (Qt leaves Enter to a dialog's default button). Check boxes keep to
// Space. Owned by the window it serves (its QObject parent); it filters the
// application's events while it lives.
// Thread: the GUI thread.

#include <QObject>

class QWidget;

class EnterPressesButtons : public QObject {
    Q_OBJECT
public:
    explicit EnterPressesButtons(QWidget* window);

    // Whether the key event is one that presses a button.
    static bool isEnter(const QEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
};
