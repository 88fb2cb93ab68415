// The text form of a colour in theme files and the theme editor: "#RRGGBB", or "#RRGGBBAA"
// when the colour is not opaque.
#pragma once

#include <QColor>
#include <QString>

#include <optional>

namespace tarnwick {

// The colour of "#RGB", "#RRGGBB" or "#RRGGBBAA" (either case, white space around allowed),
// or nothing for any other text.
[[nodiscard]] std::optional<QColor> parseHexColor(const QString& text);
// "#RRGGBB" in upper case, with an alpha pair only when alpha is below 1.
[[nodiscard]] QString formatHexColor(const QColor& color);

} // namespace tarnwick
