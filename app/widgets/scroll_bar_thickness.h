// Scroll bars thinner (or thicker) than the application's 8 px, through the application style:
// the bars are laid out and drawn at the thickness given, the thumb a pill across it.
#pragma once

class QAbstractScrollArea;

namespace tarnwick {

// Makes both scroll bars of `area` `pixels` thick (a compact field's bars). GUI thread.
void setScrollBarThickness(QAbstractScrollArea* area, int pixels);

} // namespace tarnwick
