/*
 * Maps the appearance modes to stored names and back through one table, and to labels in the
 * language in force.
 */
#include "appearance_mode.h"

#include "l10n/localization.h"
#include "platform/enum_names.h"

namespace tarnwick {
namespace {

constexpr EnumNames<AppearanceMode, 3> kNames {u"AppearanceMode", {u"system", u"light", u"dark"}};

} // namespace

QString appearanceModeName(AppearanceMode mode)
{
    return kNames.name(mode);
}

AppearanceMode appearanceModeFromName(const QString& name)
{
    return kNames.fromName(name, AppearanceMode::system);
}

QString appearanceModeLabel(AppearanceMode mode)
{
    switch (mode) {
    case AppearanceMode::light:
        return tx(u"Light", u"浅色");
    case AppearanceMode::dark:
        return tx(u"Dark", u"深色");
    // Leaves the switch for the final return, so a value outside the enumeration gets the system
    // label as well.
    case AppearanceMode::system:
        break;
    }
    return tx(u"System", u"跟随系统");
}

QString toDebugString(AppearanceMode mode)
{
    return kNames.debugName(mode);
}

} // namespace tarnwick
