#include "ui/widgets/enter_presses_buttons.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QRadioButton>

EnterPressesButtons::EnterPressesButtons(QWidget* window) : QObject(window), m_window(window)
{
    qApp->installEventFilter(this);
}

bool EnterPressesButtons::isEnter(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    return plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter);
}

bool EnterPressesButtons::eventFilter(QObject* watched, QEvent* event)
{
    if (!watched->isWidgetType() || !isEnter(event))
        return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button || qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
        return false;
    if (button->window() != m_window || !button->hasFocus() || !button->isEnabled())
        return false;
    if (static_cast<QKeyEvent*>(event)->isAutoRepeat())
        return true;  // one press per stroke, as with Space
    button->click();
    return true;
}
