// Keeps the theme and the language in force in step with the theme controller and the desktop.
// On every change it applies the theme data of the active theme (the preview draft in its own
// brightness, else the chosen light or dark theme by the appearance mode, "system" asking the
// desktop) and uses the controller's language. Theme changes take effect at once, unanimated.
#pragma once

#include "l10n/app_language.h"
#include "theme/app_theme_spec.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace tarnwick {

class SystemAppearance;
class ThemeController;

class AppearanceBinding final : public QObject {
    Q_OBJECT

public:
    // Applies the current state at once. Both arguments must outlive this object.
    AppearanceBinding(
        ThemeController& controller, SystemAppearance& system, QObject* parent = nullptr);

    // Applies what is in force now; the theme data only when the active theme changed.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ThemeController& m_controller; // Not owned.
    SystemAppearance& m_system; // Not owned.
    std::optional<AppThemeSpec> m_applied;
    // The language setting applied last: a different one is a language chosen, which tells the
    // backend even where the language in force stays the same.
    std::optional<AppLanguage> m_language;
};

} // namespace tarnwick
