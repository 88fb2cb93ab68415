// The one type scale of the interface: fifteen text roles, all in the theme's text colour with no
// letter spacing, eight of them tuned for a dense desktop layout. bodyMedium (12 px, line 1.5)
// is the body text of the whole interface: dialog content, menu entries, tooltips, short
// messages and button labels.
#pragma once

#include "theme/box_style.h"

namespace tarnwick {

class AppPalette;

enum class TextRole {
    displayLarge,
    displayMedium,
    displaySmall,
    headlineLarge,
    headlineMedium,
    headlineSmall,
    titleLarge,
    titleMedium,
    titleSmall,
    bodyLarge,
    bodyMedium,
    bodySmall,
    labelLarge,
    labelMedium,
    labelSmall,
};

class TypeScale {
public:
    explicit TypeScale(const AppPalette& palette);

    [[nodiscard]] const TextStyle& style(TextRole role) const
    {
        return m_styles[static_cast<size_t>(role)];
    }
    [[nodiscard]] const TextStyle& headlineSmall() const { return style(TextRole::headlineSmall); }
    [[nodiscard]] const TextStyle& titleLarge() const { return style(TextRole::titleLarge); }
    [[nodiscard]] const TextStyle& titleMedium() const { return style(TextRole::titleMedium); }
    [[nodiscard]] const TextStyle& titleSmall() const { return style(TextRole::titleSmall); }
    [[nodiscard]] const TextStyle& bodyLarge() const { return style(TextRole::bodyLarge); }
    [[nodiscard]] const TextStyle& bodyMedium() const { return style(TextRole::bodyMedium); }
    [[nodiscard]] const TextStyle& bodySmall() const { return style(TextRole::bodySmall); }
    [[nodiscard]] const TextStyle& labelSmall() const { return style(TextRole::labelSmall); }

    static constexpr int kRoleCount = 15;

private:
    std::array<TextStyle, kRoleCount> m_styles;
};

// "TextRole.bodyMedium".
[[nodiscard]] QString toDebugString(TextRole role);

} // namespace tarnwick
