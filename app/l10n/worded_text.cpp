#include "worded_text.h"

#include "bindings/errors.h"
#include "l10n/localization.h"

namespace tarnwick {

namespace {

// `describeError` takes the backtrace and the error's type off a text; the words in both
// languages go through the same, so each reads as the text shown at once would.
QString shown(const std::string& text)
{
    return QString::fromStdString(bindings::describeError(bindings::GenericException(text)));
}

} // namespace

WordedText WordedText::of(const std::exception& error)
{
    if (const auto* app = dynamic_cast<const bindings::AppError*>(&error); app && app->words())
        return WordedText(shown(app->words()->en), shown(app->words()->zh));
    // The app's own sentence, shown as it stands (its type's name is no part of it).
    if (const auto* state = dynamic_cast<const bindings::StateError*>(&error))
        return same(state->message());
    return same(bindings::describeError(error));
}

WordedText WordedText::of(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return of(e);
    } catch (...) {
        return same(bindings::describeError(error));
    }
}

WordedText WordedText::plural(qint64 count, QStringView one, QStringView other, QStringView zh)
{
    return WordedText(AppLocalizationsEn().plural(count, one, other, zh),
        AppLocalizationsZh().plural(count, one, other, zh));
}

WordedText WordedText::sent(std::string text)
{
    if (const auto words = protocol::takeFailureWords(text))
        return of(*words);
    return same(text);
}

QString WordedText::text() const
{
    return currentLocalizations().isZh() ? m_zh : m_en;
}

bindings::StateError stateError(const WordedText& text)
{
    return bindings::StateError(text.toStdString(),
        protocol::FailureWords {text.chinese().toStdString(), text.english().toStdString()});
}

} // namespace tarnwick
