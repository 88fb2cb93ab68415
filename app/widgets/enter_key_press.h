// Enter and Return press a kit button as Space does.
#pragma once

class QAbstractButton;
class QKeyEvent;

namespace tarnwick {

// Presses `button` (when enabled) for Enter and Return; true when `event` was one of them and
// is taken.
bool pressOnEnterKey(QAbstractButton* button, QKeyEvent* event);

} // namespace tarnwick
