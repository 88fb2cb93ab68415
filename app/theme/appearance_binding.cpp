/*
 * Re-applies the theme and the language when the controller, the desktop appearance or the
 * application's locale changes; all three lead to `refresh`, which compares with what it applied
 * last.
 */
#include "appearance_binding.h"

#include "l10n/localization.h"
#include "theme/system_appearance.h"
#include "theme/theme_controller.h"
#include "theme/theme_data.h"

#include <QCoreApplication>
#include <QEvent>

namespace tarnwick {

AppearanceBinding::AppearanceBinding(
    ThemeController& controller, SystemAppearance& system, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
    , m_system(system)
{
    // Start-up applied the first profile's language already.
    m_language = controller.language();
    connect(&controller, &ThemeController::changed, this, &AppearanceBinding::refresh);
    connect(&system, &SystemAppearance::changed, this, &AppearanceBinding::refresh);
    // "system" follows the operating system's language as it changes.
    if (auto* app = QCoreApplication::instance())
        app->installEventFilter(this);
    refresh();
}

bool AppearanceBinding::eventFilter(QObject* watched, QEvent* event)
{
    // A filter on the application object sees the events of other objects too, hence the check of
    // `watched`.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LocaleChange)
        refresh();
    return QObject::eventFilter(watched, event);
}

void AppearanceBinding::refresh()
{
    AppThemeSpec active = m_controller.activeTheme(m_system.isDark());
    if (m_applied != active) {
        applyThemeData(buildThemeData(active));
        m_applied = std::move(active);
    }
    const AppLanguage language = m_controller.language();
    // The constructor stored the starting language, so its own refresh gives false here, as do
    // later theme or locale changes; only a different setting gives true.
    const bool chosen = language != m_language;
    m_language = language;
    useLanguage(language, platformLocale(), chosen ? HookRun::always : HookRun::whenChanged);
}

} // namespace tarnwick
