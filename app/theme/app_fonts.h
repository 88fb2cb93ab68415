// The fonts the interface needs besides the platform's own: the Lucide icon font (fetched into
// assets/fonts at set-up), JetBrains Mono and Noto Sans CJK (Debian packages fonts-jetbrains-mono
// and fonts-noto-cjk). Loaded once into the application's font database.
#pragma once

#include <QString>

namespace tarnwick {

struct AppFontStatus {
    QString lucideFamily; // family of the loaded icon font, empty when it is missing
    bool monospace = false; // JetBrains Mono available
    bool cjk = false; // Noto Sans CJK SC available
};

// Loads the fonts on first call (needs a QGuiApplication); later calls return the same status.
const AppFontStatus& loadAppFonts();

} // namespace tarnwick
