#pragma once
// The small button beside the access code that puts the eight digits on the
// clipboard, so the user can paste them into a mail or chat to the engineer,
// and says so for a moment ("已复制"). Owned by the control panel, which hands
// it the code on every redraw; disabled while no code is loaded.

#include <QTimer>
#include <QToolButton>

class AccessCodeCopyButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kConfirmMs = 2000;
    static inline const QString kConfirmText = QStringLiteral("已复制");

    explicit AccessCodeCopyButton(QWidget* parent = nullptr);

    void setCode(const QString& code);
    // Copies the code and shows the confirmation.
    void copyCode();
    bool isConfirming() const { return m_confirmTimer.isActive(); }

private:
    void showIdle();

    QString m_code;
    QTimer m_confirmTimer;
};
