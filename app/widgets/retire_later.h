// Ending widgets that a rebuild replaces, where the rebuild may run inside an event of one of
// them (a click on a row that rebuilds its list, a crumb that changes the folder): deleting the
// widget there would pull it out from under its own handler. A retired widget is hidden and
// answers to no key at once (no lookup by name finds it beside its successor), and is deleted
// once the event in hand has returned. It stays its parent's child until then, so it goes with
// the parent if that goes first.
#pragma once

#include <initializer_list>

class QLayout;
class QWidget;

namespace tarnwick {

void retireLater(QWidget* widget);

// Takes every item out of `layout`, retiring the widgets it held except those in `keep`, which
// stay as they are (out of the layout).
void clearLayoutLater(QLayout* layout, std::initializer_list<QWidget*> keep = {});

} // namespace tarnwick
