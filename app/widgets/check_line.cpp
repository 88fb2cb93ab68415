#include "widgets/check_line.h"

namespace tarnwick {

CheckLine::CheckLine(QWidget* parent)
    : QAbstractButton(parent)
{
    // QAbstractButton tells assistive technology of each change of its checked state itself.
    setCheckable(true);
}

QAccessible::State CheckLine::accessibleState() const
{
    QAccessible::State state;
    state.checkable = true;
    state.checked = isChecked();
    return state;
}

} // namespace tarnwick
