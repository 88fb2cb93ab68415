// Tooltips of outside text that can run long (a server's error): a plain tooltip is one line as
// wide as its text, and a line wider than the screen is cut. These break it into lines no wider
// than a readable measure, so the whole text shows.
#pragma once

#include <QString>

namespace tarnwick {

// The widest line of a wrapped tooltip, in pixels of the tooltip's font.
inline constexpr int kTipLineWidth = 480;

// `text` with line breaks added where a line would be wider than `lineWidth` in the tooltip's
// font: at word boundaries, or inside a word too long for a line (a path). Its own line breaks
// stay; nothing is dropped but the blanks at the ends of broken lines.
[[nodiscard]] QString wrappedTipText(const QString& text, int lineWidth = kTipLineWidth);

} // namespace tarnwick
