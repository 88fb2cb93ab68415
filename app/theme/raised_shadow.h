// The shadow of a panel raised over the page it lies on (elevation 8): a close, a far and an
// ambient shadow, the same in light and dark themes.
#pragma once

#include "theme/box_style.h"

#include <QList>

namespace tarnwick {

[[nodiscard]] QList<BoxShadow> raisedShadow();

} // namespace tarnwick
