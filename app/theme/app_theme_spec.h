// One colour theme: an id, a name, a brightness and a colour for each of the 33 theme tokens.
// Immutable; `copyWith` makes changed copies. The theme file (JSON, schema 1) is read by `parse`
// and written by `toJson`.
#pragma once

#include "theme/theme_token.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <array>
#include <exception>
#include <optional>
#include <string>

namespace tarnwick {

enum class Brightness { light, dark };

// "light" or "dark".
[[nodiscard]] QString brightnessName(Brightness brightness);

// A theme file that cannot be read. `message` is a complete sentence in the interface language
// in force when the file was read, shown to the user as it stands.
class ThemeFormatException : public std::exception {
public:
    explicit ThemeFormatException(QString message);
    [[nodiscard]] const QString& message() const { return m_message; }
    [[nodiscard]] const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

class AppThemeSpec {
public:
    using Colors = std::array<QColor, kThemeTokenCount>;

    // Fields a copy may replace; the brightness is always kept.
    //     theme.copyWith(AppThemeSpec::Changes().withName(name).withBuiltIn(false))
    struct Changes {
        std::optional<QString> id;
        std::optional<QString> name;
        std::optional<Colors> colors;
        std::optional<bool> builtIn;

        Changes& withId(QString value)
        {
            id = std::move(value);
            return *this;
        }
        Changes& withName(QString value)
        {
            name = std::move(value);
            return *this;
        }
        Changes& withColors(Colors value)
        {
            colors = std::move(value);
            return *this;
        }
        Changes& withBuiltIn(bool value)
        {
            builtIn = value;
            return *this;
        }
    };

    AppThemeSpec(QString id, QString name, Brightness brightness, Colors colors, bool builtIn);

    // Longest theme file text read, in UTF-16 code units.
    static constexpr qsizetype kMaxFileLength = 65536;
    // Longest name kept from a file, in UTF-16 code units.
    static constexpr qsizetype kMaxNameLength = 60;

    // Reads a theme file; the result is a user theme with `id`. Throws ThemeFormatException.
    [[nodiscard]] static AppThemeSpec parse(const QString& text, const QString& id);
    // The theme file text: two-space indent, members in token order, no trailing line break.
    [[nodiscard]] QString toJson() const;
    [[nodiscard]] AppThemeSpec copyWith(const Changes& changes) const;
    // A copy with one colour replaced.
    [[nodiscard]] AppThemeSpec withColor(ThemeToken token, const QColor& color) const;

    [[nodiscard]] const QString& id() const { return m_id; }
    [[nodiscard]] const QString& name() const { return m_name; }
    [[nodiscard]] Brightness brightness() const { return m_brightness; }
    [[nodiscard]] bool isDark() const { return m_brightness == Brightness::dark; }
    [[nodiscard]] const Colors& colors() const { return m_colors; }
    [[nodiscard]] const QColor& color(ThemeToken token) const
    {
        return m_colors[static_cast<size_t>(token)];
    }
    [[nodiscard]] bool builtIn() const { return m_builtIn; }

    // The localised name of a built-in theme, else `name`.
    [[nodiscard]] QString displayName() const;
    // Warnings for colour pairs whose contrast is below the recommended minimum, in the
    // language in force; empty when the theme reads well.
    [[nodiscard]] QStringList contrastIssues() const;

    friend bool operator==(const AppThemeSpec&, const AppThemeSpec&) = default;

private:
    QString m_id;
    QString m_name;
    Brightness m_brightness;
    Colors m_colors;
    bool m_builtIn;
};

inline const QString kBuiltInLightId = QStringLiteral("tarnwick.light");
inline const QString kBuiltInDarkId = QStringLiteral("tarnwick.dark");

[[nodiscard]] const AppThemeSpec& builtInLight();
[[nodiscard]] const AppThemeSpec& builtInDark();
[[nodiscard]] const AppThemeSpec& builtInTheme(Brightness brightness);

} // namespace tarnwick
