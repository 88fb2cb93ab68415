#include "app_language.h"

namespace tarnwick {

QString appLanguageName(AppLanguage language)
{
    switch (language) {
    case AppLanguage::zh:
        return QStringLiteral("zh");
    case AppLanguage::en:
        return QStringLiteral("en");
    case AppLanguage::system:
        break;
    }
    return QStringLiteral("system");
}

AppLanguage appLanguageFromName(QStringView name)
{
    if (name == u"zh")
        return AppLanguage::zh;
    if (name == u"en")
        return AppLanguage::en;
    return AppLanguage::system;
}

} // namespace tarnwick
