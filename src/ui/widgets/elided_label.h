#pragma once
// A one-line label that shows as much of its text as fits, cut in the middle
// with an ellipsis, and the whole text as its tooltip. For file names in rows
// whose width the layout decides.

#include <QLabel>

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    const QString& fullText() const { return m_fullText; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_fullText;
};
