#include "widgets/check_line.h"

namespace tarnwick {

CheckLine::CheckLine(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    connect(this, &QAbstractButton::toggled, this, [this] {
        QAccessible::State changed;
        changed.checked = true;
        notifyAccessibleState(this, changed);
    });
}

QAccessible::State CheckLine::accessibleState() const
{
    QAccessible::State state;
    state.checkable = true;
    state.checked = isChecked();
    return state;
}

} // namespace tarnwick
