#pragma once
// The question put to the user when an engineer asks to join and "加入前询问我"
// is on: what the engineer will get, "允许" / "拒绝", and the seconds left before
// the request is declined on its own. It covers its parent (the window) with a
// dimmed layer so that the question cannot be missed, and follows its size.
// While shown it holds the keyboard: the focus stays on its two buttons, Esc
// answers "拒绝" and Enter presses the focused button.
// Holds no state: the window hands it what the session controller says.

#include <QWidget>

class QLabel;
class QPushButton;

class JoinConsentPrompt : public QWidget {
    Q_OBJECT
public:
    explicit JoinConsentPrompt(QWidget* parent);

    // What the engineer gets once allowed, and how long the question stays.
    void setRequest(bool uploadsAllowed, int secondsLeft);

    static QString grantsText(bool uploadsAllowed);
    static QString countdownText(int secondsLeft);

    QWidget* card() const { return m_card; }

Q_SIGNALS:
    void allowed();
    void declined();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QWidget* buildCard();
    void keepFocus(QWidget* now);

    QWidget* m_card = nullptr;
    QMetaObject::Connection m_focusWatch;
    QLabel* m_grants = nullptr;
    QLabel* m_countdown = nullptr;
    QPushButton* m_allow = nullptr;
    QPushButton* m_decline = nullptr;
};
