/*
 * Hides widgets and defers their deletion to the event loop, emptying nested layouts recursively.
 */
#include "widgets/retire_later.h"

#include <QLayout>
#include <QWidget>

#include <algorithm>

namespace tarnwick {

void retireLater(QWidget* widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->setObjectName({});
    widget->deleteLater();
}

void clearLayoutLater(QLayout* layout, std::initializer_list<QWidget*> keep)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget(); w && std::find(keep.begin(), keep.end(), w) == keep.end())
            retireLater(w);
        else if (QLayout* inner = item->layout())
            clearLayoutLater(inner, keep);
        // Deletes only the layout item or the emptied inner layout; a widget item does not own its
        // widget.
        delete item;
    }
}

} // namespace tarnwick
