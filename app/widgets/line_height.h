// Line height of a plain-text editor: each line takes `factor` times the font's size, its text
// centred in that height, as text styles give a line height.
#pragma once

#include <QtGlobal>

class QPlainTextEdit;

namespace tarnwick {

// Gives `edit` a fresh, empty document laid out with lines `factor` times its font's size apart.
// Call it before the editor gets its text.
void setLineHeight(QPlainTextEdit* edit, qreal factor);

} // namespace tarnwick
