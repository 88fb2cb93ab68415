#include "appearance_mode.h"

#include "l10n/localization.h"

namespace tarnwick {

QString appearanceModeName(AppearanceMode mode)
{
    switch (mode) {
    case AppearanceMode::light:
        return QStringLiteral("light");
    case AppearanceMode::dark:
        return QStringLiteral("dark");
    case AppearanceMode::system:
        break;
    }
    return QStringLiteral("system");
}

AppearanceMode appearanceModeFromName(const QString& name)
{
    if (name == u"light")
        return AppearanceMode::light;
    if (name == u"dark")
        return AppearanceMode::dark;
    return AppearanceMode::system;
}

QString appearanceModeLabel(AppearanceMode mode)
{
    switch (mode) {
    case AppearanceMode::light:
        return tx(u"Light", u"浅色");
    case AppearanceMode::dark:
        return tx(u"Dark", u"深色");
    case AppearanceMode::system:
        break;
    }
    return tx(u"System", u"跟随系统");
}

QString toDebugString(AppearanceMode mode)
{
    return QStringLiteral("AppearanceMode.") + appearanceModeName(mode);
}

} // namespace tarnwick
