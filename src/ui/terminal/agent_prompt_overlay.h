#pragma once
// The card that invites the user to the agent service where the engineer service
// has nothing to show (over the idle engineer terminal and in place of the empty
// engineer conversation). It covers its parent's area but only the centred card
// takes the pointer; tapping the card emits activated().

#include <QPixmap>
#include <QWidget>

class AgentPromptOverlay : public QWidget {
    Q_OBJECT
public:
    explicit AgentPromptOverlay(QWidget* parent = nullptr);

    QRect cardRect() const;
    static QString promptText() { return QStringLiteral("找Pelko帮忙？"); }

Q_SIGNALS:
    void activated();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPixmap m_image;
    bool m_pressed = false;
};
