// The fonts the interface needs besides the platform's own: the Lucide icon font (fetched into
// assets/fonts at set-up), JetBrains Mono, Noto Sans CJK and Noto Color Emoji (Debian packages
// fonts-jetbrains-mono, fonts-noto-cjk and fonts-noto-color-emoji). Loaded once into the
// application's font database; the emoji face then follows the CJK one as the last fallback of
// every font that names it, the interface's and the terminal's.
#pragma once

#include <QString>

namespace tarnwick {

struct AppFontStatus {
    QString lucideFamily; // family of the loaded icon font, empty when it is missing
    bool monospace = false; // JetBrains Mono available
    bool cjk = false; // Noto Sans CJK SC available
    bool emoji = false; // Noto Color Emoji available
};

// "Noto Color Emoji".
[[nodiscard]] QString emojiFontFamily();

// Loads the fonts on first call (needs a QGuiApplication); later calls return the same status.
const AppFontStatus& loadAppFonts();

} // namespace tarnwick
