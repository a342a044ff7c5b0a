#include "ui/widgets/elided_label.h"

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent), m_fullText(text)
{
    // What is elided is a name from outside (an upload's file name): never markup.
    setTextFormat(Qt::PlainText);
    setMinimumWidth(40);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    setText(fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, width()));
}
