// The licences of the third-party pieces the program ships, listed by the About section's
// licence page. Sources register collectors at start; nothing is read until the page asks.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tarnwick {

struct LicenseEntry {
    QStringList packages;
    // The licence text broken into paragraphs at its blank lines.
    QStringList paragraphs;
};

class LicenseRegistry {
public:
    using Collector = std::function<std::vector<LicenseEntry>()>;

    static void addCollector(Collector collector);
    // Every collector's entries, in registration order.
    [[nodiscard]] static std::vector<LicenseEntry> collect();
    // Removes every collector (tests).
    static void reset();

    // Splits a licence text into paragraphs at blank lines.
    [[nodiscard]] static QStringList paragraphsOf(const QString& text);
};

// Registers the licences of the Lucide icons, JetBrains Mono and the brand icons, in that order.
// Reads nothing now and cannot fail; a licence text that cannot be found yields its entry
// without paragraphs.
void registerFontLicenses();

} // namespace tarnwick
