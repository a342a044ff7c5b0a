#include "ui/widgets/elided_label.h"

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent), m_fullText(text)
{
    setMinimumWidth(40);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    setText(fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, width()));
}
