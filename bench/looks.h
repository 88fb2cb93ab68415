// The four looks every render program draws: light and dark, English and Chinese. `draw` gets
// the look's tag ("light-en", "dark-zh", ...) with the theme and the language already in force.
#pragma once

#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "theme/app_theme_spec.h"
#include "theme/theme_data.h"

#include <QString>

namespace tarnwick::bench {

template <class Draw> void forEachLook(Draw draw)
{
    for (const bool dark : {false, true}) {
        applyThemeData(buildThemeData(dark ? builtInDark() : builtInLight()));
        for (const bool zh : {false, true}) {
            if (zh)
                useLocalizations(AppLocalizationsZh());
            else
                useLocalizations(AppLocalizationsEn());
            draw(QString::fromLatin1(dark ? "dark" : "light") + u'-'
                    + QString::fromLatin1(zh ? "zh" : "en"),
                dark, zh);
        }
    }
}

} // namespace tarnwick::bench
