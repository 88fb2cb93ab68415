#include "localization.h"

#include "l10n/qt_translation.h"

#include "app_api.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLoggingCategory>

#include <stdexcept>

namespace tarnwick {
namespace {

Q_LOGGING_CATEGORY(lcL10n, "tarnwick.l10n")

struct LanguageState {
    AppLocalizations current = AppLocalizationsZh();
    LanguageHook hook;
};

LanguageState& state()
{
    static LanguageState s;
    return s;
}

} // namespace

QString resolveLocale(const std::optional<QLocale>& locale)
{
    if (locale && locale->language() == QLocale::Chinese)
        return QStringLiteral("zh");
    return QStringLiteral("en");
}

AppLocalizations lookupAppLocalizations(const QString& localeName)
{
    if (localeName == u"en")
        return AppLocalizationsEn();
    if (localeName == u"zh")
        return AppLocalizationsZh();
    throw std::invalid_argument("unsupported locale: " + localeName.toStdString());
}

void useLanguage(AppLanguage language, const QLocale& platformLocale, HookRun run)
{
    switch (language) {
    case AppLanguage::zh:
        useLocalizations(AppLocalizationsZh(), run);
        return;
    case AppLanguage::en:
        useLocalizations(AppLocalizationsEn(), run);
        return;
    case AppLanguage::system:
        useLocalizations(lookupAppLocalizations(resolveLocale(platformLocale)), run);
        return;
    }
}

void useLocalizations(const AppLocalizations& l10n, HookRun run)
{
    auto& s = state();
    const bool changed = !(s.current == l10n);
    s.current = l10n;
    if (s.hook && (changed || run == HookRun::always))
        s.hook(l10n.localeName());
    // Qt's own texts follow too (the first time a language is applied, also when it stays).
    const bool qtChanged = followQtTranslation(l10n.localeName());
    if (!changed && !qtChanged)
        return;
    // Views rebuild their texts on LanguageChange, which the application passes to every window.
    if (auto* app = QCoreApplication::instance())
        QCoreApplication::postEvent(app, new QEvent(QEvent::LanguageChange));
}

const AppLocalizations& currentLocalizations()
{
    return state().current;
}

void setLanguageHook(LanguageHook hook)
{
    state().hook = std::move(hook);
}

void installCoreLanguageHook()
{
    setLanguageHook([](const QString& localeName) {
        // The backend's message language is a nicety: a backend that cannot take it keeps
        // answering in its own language, and the interface carries on.
        try {
            bindings::api::app::setCoreLanguage(localeName != u"zh");
        } catch (const std::exception& e) {
            qCWarning(lcL10n) << "the backend did not take the language" << localeName << e.what();
        }
    });
}

QLocale platformLocale()
{
    return QLocale::system();
}

} // namespace tarnwick
