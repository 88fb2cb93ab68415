/*
 * Builds the font, colour and line height of each text role from a constant table and a palette.
 * The colours are taken during construction, so another theme needs a new `TypeScale`.
 */
#include "type_scale.h"

#include "theme/app_palette.h"

namespace tarnwick {
namespace {

// Rows stand in the order of `TextRole`, whose value is the index.
struct RoleSpec {
    const char* name;
    int size;
    int weight;
    // Written as line pixels over font pixels where a ratio is given: 64.0 / 57 at size 57 makes a
    // 64 px line.
    qreal lineHeight; // multiple of the size
    bool secondary; // textSecondary instead of text
};

// The desktop scale: the toolkit's standard sizes, with the body, label and title roles made
// compact (12 px body text, 14-16 px semi-bold titles).
constexpr std::array<RoleSpec, TypeScale::kRoleCount> kRoles {{
    {"displayLarge", 57, 400, 64.0 / 57, false},
    {"displayMedium", 45, 400, 52.0 / 45, false},
    {"displaySmall", 36, 400, 44.0 / 36, false},
    {"headlineLarge", 32, 400, 40.0 / 32, false},
    {"headlineMedium", 28, 400, 36.0 / 28, false},
    {"headlineSmall", 20, 600, 1.4, false},
    {"titleLarge", 16, 600, 1.4, false},
    {"titleMedium", 14, 600, 1.4, false},
    {"titleSmall", 14, 600, 1.4, false},
    {"bodyLarge", 12, 400, 1.6666666666666667, false},
    {"bodyMedium", 12, 400, 1.5, false},
    {"bodySmall", 12, 400, 1.5, true},
    {"labelLarge", 14, 500, 20.0 / 14, false},
    {"labelMedium", 12, 500, 16.0 / 12, false},
    {"labelSmall", 12, 400, 1.5, true},
}};

} // namespace

TypeScale::TypeScale(const AppPalette& palette)
{
    const QStringList families = interfaceFontFamilies();
    for (size_t i = 0; i < m_styles.size(); ++i) {
        const RoleSpec& r = kRoles[i];
        QFont font;
        font.setFamilies(families);
        // Pixels, not points, so the size does not depend on the screen's dots per inch.
        font.setPixelSize(r.size);
        font.setWeight(static_cast<QFont::Weight>(r.weight));
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
        m_styles[i] = TextStyle {
            font, r.secondary ? palette.textSecondary() : palette.text(), r.lineHeight};
    }
}

QString toDebugString(TextRole role)
{
    // The role is used as an index unchecked.
    return QStringLiteral("TextRole.") + QLatin1String(kRoles[static_cast<size_t>(role)].name);
}

} // namespace tarnwick
