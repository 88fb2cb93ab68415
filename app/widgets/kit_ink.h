// The colours of the kit's labels, taken from the palette in force.
#pragma once

#include "widgets/kit_theme.h"

#include <QColor>

class QLabel;

namespace tarnwick {

// The colour of `role` in the palette in force.
[[nodiscard]] QColor kitInk(InkRole role);
// Gives `label` the colour `role` of the palette in force and gives it again whenever the theme
// changes.
void followInk(QLabel* label, InkRole role);

} // namespace tarnwick
