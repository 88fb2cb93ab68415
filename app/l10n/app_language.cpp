/*
 * Turns a language choice into its stored name and back through one table, listed in the same
 * order as the enum.
 */
#include "app_language.h"

#include "platform/enum_names.h"

namespace tarnwick {
namespace {

constexpr EnumNames<AppLanguage, 3> kNames {u"AppLanguage", {u"system", u"zh", u"en"}};

} // namespace

QString appLanguageName(AppLanguage language)
{
    return kNames.name(language);
}

AppLanguage appLanguageFromName(QStringView name)
{
    return kNames.fromName(name, AppLanguage::system);
}

} // namespace tarnwick
