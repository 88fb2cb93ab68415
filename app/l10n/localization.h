// The language in force for the whole process, and how it is chosen.
//
// Code outside any view (state objects, controllers, error texts) and views alike read
// `currentLocalizations()`; it starts as Chinese and changes only through `useLocalizations`.
// The language hook runs whenever the language in force changes, and again wherever a language
// is applied on purpose; start-up installs one that tells the backend its message language. GUI
// thread only.
#pragma once

#include "l10n/app_language.h"
#include "l10n/app_localizations.h"

#include <QLocale>

#include <functional>
#include <optional>

namespace tarnwick {

using LanguageHook = std::function<void(const QString& localeName)>;

// zh when the locale's language is Chinese (any script or country), en for every other locale
// and for none.
[[nodiscard]] QString resolveLocale(const std::optional<QLocale>& locale);
// The localisation of "en" or "zh"; any other name is a programming error (throws
// std::invalid_argument naming it).
[[nodiscard]] AppLocalizations lookupAppLocalizations(const QString& localeName);
// When `useLocalizations` runs the language hook: when the language changed, or every time.
// Where a language is applied on purpose (a profile opened, a language chosen), the hook runs
// `always`, so the backend is told again instead of trusted to have kept what it was told.
enum class HookRun { whenChanged, always };

// zh and en pick that language; system resolves `platformLocale`. Then `useLocalizations`.
void useLanguage(
    AppLanguage language, const QLocale& platformLocale, HookRun run = HookRun::whenChanged);
// Makes `l10n` the language in force. When its language differs from before, runs the hook (or
// whenever `run` is `always`) and posts QEvent::LanguageChange to the application, which hands
// it to every window and widget. Qt's own texts follow the same language (qt_translation.h).
void useLocalizations(const AppLocalizations& l10n, HookRun run = HookRun::whenChanged);
[[nodiscard]] const AppLocalizations& currentLocalizations();

// Replaces the language hook (an empty function removes it).
void setLanguageHook(LanguageHook hook);
// The hook start-up installs: tells the backend English unless the locale is "zh".
void installCoreLanguageHook();

// The operating system's locale, which "system" follows.
[[nodiscard]] QLocale platformLocale();

// The text of the language in force: `tx(u"Close", u"关闭")`.
[[nodiscard]] inline QString tx(QStringView en, QStringView zh)
{
    return currentLocalizations().text(en, zh);
}

// The count-dependent text of the language in force: English `one` for a count of 1 and `other`
// for any other count, Chinese `zh` always: `n + txPlural(n, u" server", u" servers", u" 台")`.
[[nodiscard]] inline QString txPlural(
    qint64 count, QStringView one, QStringView other, QStringView zh)
{
    return currentLocalizations().plural(count, one, other, zh);
}

} // namespace tarnwick
