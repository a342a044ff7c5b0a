#pragma once
// Gives a plain widget the role (and state) it has for the user, where Qt would
// report a bare client area: the join question is a dialog, the upload tray's
// header a button that expands and collapses. Call before the widget is first
// asked for by assistive technology (in its owner's constructor); the entry goes
// with the widget.
// Thread: the GUI thread.

#include <QAccessible>
#include <functional>

class QWidget;

namespace AccessibleRole {

using StateOf = std::function<void(QAccessible::State& state)>;

void set(QWidget* widget, QAccessible::Role role, StateOf state = {});

}  // namespace AccessibleRole
