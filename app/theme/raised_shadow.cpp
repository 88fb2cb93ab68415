/*
 * Stacks three translucent black shadows, all shifted downwards; the negative spread of the first
 * makes it narrower.
 */
#include "theme/raised_shadow.h"

#include "theme/color_math.h"

namespace tarnwick {

QList<BoxShadow> raisedShadow()
{
    return {BoxShadow {withAlpha(Qt::black, 0.20), QPointF(0, 5), 5, -3},
        BoxShadow {withAlpha(Qt::black, 0.14), QPointF(0, 8), 10, 1},
        BoxShadow {withAlpha(Qt::black, 0.12), QPointF(0, 3), 14, 2}};
}

} // namespace tarnwick
