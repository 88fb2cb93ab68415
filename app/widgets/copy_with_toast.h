// Copies a text from a menu command and confirms it with the short message "Copied" at the
// bottom of the window, replacing the message shown instead of waiting behind it.
#pragma once

#include <QString>

class QWidget;

namespace tarnwick {

void copyWithToast(QWidget* context, const QString& text);
// The content of the success message: the check mark and "Copied" in the success tone.
[[nodiscard]] QWidget* copiedMessage(int glyphSize, int radius);

}  // namespace tarnwick
