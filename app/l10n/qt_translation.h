// Qt's own texts (the file dialog's labels and columns, standard buttons, text-field menus) in
// the language in force: Qt's Chinese catalogue while the interface is Chinese, Qt's English
// source texts otherwise. One translator stays installed on the application for the whole run;
// a language switch only changes which texts it gives, so the LanguageChange that the switch
// sends rewords Qt's widgets with the app's own. GUI thread only.
#pragma once

#include <QString>

namespace tarnwick {

// Makes Qt's texts follow `localeName` ("en" or "zh"); true when the texts Qt gives changed (the
// caller then sends LanguageChange). Without an application object it changes nothing yet.
bool followQtTranslation(const QString& localeName);

// The file Qt's Chinese texts come from, in Qt's translations folder (Debian's
// qt6-translations-l10n installs it); empty when it is not installed.
[[nodiscard]] QString qtChineseCatalogue();

} // namespace tarnwick
