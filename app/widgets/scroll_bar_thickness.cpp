#include "widgets/scroll_bar_thickness.h"

#include "theme/app_style.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace tarnwick {

void setScrollBarThickness(QAbstractScrollArea* area, int pixels)
{
    for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
        bar->setProperty(AppStyle::kScrollBarThicknessProperty, pixels);
        // The area lays its bars out by their size hints, which the style takes from the bar.
        bar->updateGeometry();
    }
}

} // namespace tarnwick
