/*
 * Holds the appearance settings in memory, announces changes and keeps the settings store in step.
 * A setter changes its member, emits `changed`, then awaits `store`, which does the write and, for
 * user themes, the undo on failure. `load` runs the other way: it reads the keys into the members,
 * replaces the user themes and notifies at the end. Readers go through the draft first, then the
 * mode, then `selected`, which looks up the chosen id anew on each call. An id may therefore name
 * a theme that is not there.
 */
#include "theme_controller.h"

#include "l10n/localization.h"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tarnwick {
namespace {

// 14 as "14.0", 13.5 as "13.5".
QString formatSize(double size)
{
    QString text = QString::number(size, 'g', QLocale::FloatingPointShortest);
    // 'g' may switch to exponent form, and "1e+20" with ".0" added would no longer read as a
    // number.
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

// What a setting stores: nothing (the key is removed) while the value is at its default.
std::optional<QString> unlessDefault(bool atDefault, QString value)
{
    // A removed key reads back as the default in `load`, so the default needs no stored form of
    // its own.
    if (atDefault)
        return std::nullopt;
    return value;
}

// The range is not checked here: "40" gives 40, and `copyWith` then clamps it to 24.
std::optional<double> parseSize(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

ThemeController::ThemeController(std::shared_ptr<CoreSettingsStore> store, QObject* parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_clock([] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count();
    })
{
}

std::vector<AppThemeSpec> ThemeController::themesFor(Brightness brightness) const
{
    // The built-in theme goes first, so it wins in `selected` should a user theme carry the same
    // id.
    std::vector<AppThemeSpec> out {builtInTheme(brightness)};
    for (const auto& theme : m_userThemes)
        if (theme.brightness() == brightness)
            out.push_back(theme);
    return out;
}

AppThemeSpec ThemeController::selected(Brightness brightness, const QString& id) const
{
    // Only themes of the asked brightness are searched. If a chosen light theme is saved again as
    // a dark one, its id is no longer found here and the built-in light theme is used.
    for (auto& theme : themesFor(brightness))
        if (theme.id() == id)
            return theme;
    return builtInTheme(brightness);
}

AppThemeSpec ThemeController::selectedLight() const
{
    return selected(Brightness::light, m_lightId);
}

AppThemeSpec ThemeController::selectedDark() const
{
    return selected(Brightness::dark, m_darkId);
}

AppThemeSpec ThemeController::effectiveLight() const
{
    return m_draft ? *m_draft : selectedLight();
}

AppThemeSpec ThemeController::effectiveDark() const
{
    return m_draft ? *m_draft : selectedDark();
}

AppThemeSpec ThemeController::activeTheme(bool systemDark) const
{
    // The draft wins over the mode, so a dark draft shows as dark even in light mode.
    if (m_draft)
        return *m_draft;
    const bool dark
        = m_mode == AppearanceMode::dark || (m_mode == AppearanceMode::system && systemDark);
    return dark ? effectiveDark() : effectiveLight();
}

QCoro::Task<void> ThemeController::store(
    QString key, std::optional<QString> value, std::function<void()> undo)
{
    // The controller may be destroyed while the write is awaited. `undo` holds a raw `this`, so it
    // runs only while this pointer is still set.
    QPointer self(this);
    // `setStore` may also switch `m_store` meanwhile; this write stays with the store it began
    // with.
    const auto settings = m_store; // The store stays alive for the whole write.
    try {
        co_await settings->set(key, std::move(value));
    } catch (...) {
        // The undo comes before the signal so that listeners read the restored state. Without an
        // undo the member keeps its new value and no second `changed` is sent.
        if (self && undo) {
            undo();
            emit self->changed();
        }
        throw;
    }
}

QCoro::Task<void> ThemeController::setMode(AppearanceMode mode)
{
    // There is no check for an equal value: setting the same mode again still notifies and writes.
    m_mode = mode;
    emit changed();
    QCoro::Task<void> writing = store(kModeKey, appearanceModeName(mode));
    co_await std::move(writing);
}

QCoro::Task<void> ThemeController::setLanguage(AppLanguage language)
{
    m_language = language;
    emit changed();
    QCoro::Task<void> writing = store(kLanguageKey, appLanguageName(language));
    co_await std::move(writing);
}

QCoro::Task<void> ThemeController::setTerminalFont(TerminalFont font)
{
    // An equal font neither notifies nor writes.
    if (font == m_terminalFont)
        co_return;
    m_terminalFont = font;
    emit changed();
    // Both values come from this call's own `font`, before the first wait, so a later change of
    // `m_terminalFont` cannot mix into them. Size 13 removes its key; 13.5 is stored as "13.5".
    const auto family = unlessDefault(font.family.isEmpty(), font.family);
    const auto size = unlessDefault(font.size == TerminalFont::kDefaultSize, formatSize(font.size));
    QCoro::Task<void> writingFamily = store(kFontFamilyKey, family);
    co_await std::move(writingFamily);
    // The size is written only after the family has succeeded; a failure there leaves the
    // coroutine first.
    QCoro::Task<void> writingSize = store(kFontSizeKey, size);
    co_await std::move(writingSize);
}

QCoro::Task<void> ThemeController::setCursorShape(TerminalCursorShape shape)
{
    if (shape == m_cursorShape)
        co_return;
    m_cursorShape = shape;
    emit changed();
    // Block removes the key, and `load` turns a missing key back into block.
    const auto value = unlessDefault(shape == TerminalCursorShape::block, cursorShapeName(shape));
    QCoro::Task<void> writing = store(kCursorShapeKey, value);
    co_await std::move(writing);
}

QCoro::Task<void> ThemeController::setCursorBlink(bool blink)
{
    if (blink == m_cursorBlink)
        co_return;
    m_cursorBlink = blink;
    emit changed();
    // The only text stored is "false"; switching blinking on removes the key.
    const auto value = unlessDefault(blink, QStringLiteral("false"));
    QCoro::Task<void> writing = store(kCursorBlinkKey, value);
    co_await std::move(writing);
}

QCoro::Task<void> ThemeController::select(AppThemeSpec theme)
{
    const bool dark = theme.isDark();
    // A reference to one of the two ids, so choosing a dark theme leaves the light choice alone.
    QString& chosen = dark ? m_darkId : m_lightId;
    const QString id = theme.id();
    chosen = id;
    emit changed();
    const QString key = dark ? kDarkThemeKey : kLightThemeKey;
    QCoro::Task<void> writing = store(key, id);
    co_await std::move(writing);
}

QCoro::Task<void> ThemeController::save(AppThemeSpec theme)
{
    auto it = std::find_if(m_userThemes.begin(), m_userThemes.end(),
        [&](const AppThemeSpec& t) { return t.id() == theme.id(); });
    // A copy, not an iterator: the sort below moves the entries around.
    std::optional<AppThemeSpec> before;
    if (it != m_userThemes.end()) {
        before = *it;
        *it = theme;
    } else {
        m_userThemes.push_back(theme);
    }
    sortUserThemes();
    emit changed();
    // The lambda outlives this block inside `store`, so it captures the themes by value and finds
    // the entry again by id.
    std::function<void()> undo = [this, theme, before] {
        // What is stored comes back: the earlier form, or no theme for a new one.
        std::erase_if(m_userThemes, [&](const AppThemeSpec& t) { return t.id() == theme.id(); });
        if (before)
            m_userThemes.push_back(*before);
        sortUserThemes();
    };
    QCoro::Task<void> writing
        = store(kUserThemePrefix + theme.id(), theme.toJson(), std::move(undo));
    co_await std::move(writing);
}

QCoro::Task<void> ThemeController::deleteTheme(AppThemeSpec theme)
{
    if (theme.builtIn())
        co_return;
    // The chosen ids are not touched: if this theme was chosen, `selected` falls back to the
    // built-in one, and finds it again if the undo puts it back.
    const auto erased
        = std::erase_if(m_userThemes, [&](const AppThemeSpec& t) { return t.id() == theme.id(); });
    emit changed();
    std::function<void()> undo = [this, theme, erased] {
        // The theme may have been saved again or reloaded during the write; adding it then would
        // list it twice.
        const bool back = std::any_of(m_userThemes.begin(), m_userThemes.end(),
            [&](const AppThemeSpec& t) { return t.id() == theme.id(); });
        if (erased && !back) {
            m_userThemes.push_back(theme);
            sortUserThemes();
        }
    };
    QCoro::Task<void> writing = store(kUserThemePrefix + theme.id(), std::nullopt, std::move(undo));
    co_await std::move(writing);
}

AppThemeSpec ThemeController::duplicate(const AppThemeSpec& theme)
{
    // A copy of a built-in theme must lose that flag, or `deleteTheme` would ignore it. The copy
    // is not in `m_userThemes` until the caller saves it.
    return theme.copyWith(AppThemeSpec::Changes()
                              .withId(newThemeId())
                              .withName(theme.displayName() + tx(u" copy", u" 副本"))
                              .withBuiltIn(false));
}

QCoro::Task<AppThemeSpec> ThemeController::importTheme(QString text)
{
    // Parsing comes first, so a bad file throws before the list or the store changes. The fresh id
    // makes a second import of the same text a second theme.
    AppThemeSpec theme = AppThemeSpec::parse(text, newThemeId());
    co_await save(theme);
    co_return theme;
}

void ThemeController::preview(std::optional<AppThemeSpec> theme)
{
    m_draft = std::move(theme);
    emit changed();
}

QCoro::Task<void> ThemeController::load()
{
    // Every read is a named local: results of co_await are never used as temporaries in a
    // larger expression (nor conditional expressions as arguments of an awaited call), which
    // GCC 12 miscompiles in coroutines.
    const auto store = m_store; // The store stays alive for the whole load.
    const std::optional<QString> mode = co_await store->get(kModeKey);
    m_mode = appearanceModeFromName(mode.value_or(QString()));
    const std::optional<QString> language = co_await store->get(kLanguageKey);
    m_language = appLanguageFromName(language.value_or(QString()));

    // Starts from the defaults, not from `m_terminalFont`, so nothing of an earlier profile's font
    // carries over.
    TerminalFont font;
    const std::optional<QString> family = co_await store->get(kFontFamilyKey);
    if (family)
        font = font.copyWith(family->trimmed(), std::nullopt);
    // An unreadable size such as "abc" becomes no value, and `copyWith` then keeps the default 13.
    const std::optional<QString> size = co_await store->get(kFontSizeKey);
    if (size)
        font = font.copyWith(std::nullopt, parseSize(*size));
    m_terminalFont = font;

    const std::optional<QString> shape = co_await store->get(kCursorShapeKey);
    m_cursorShape = cursorShapeFromName(shape.value_or(QString()));
    const std::optional<QString> blink = co_await store->get(kCursorBlinkKey);
    // A missing value also differs from "false", so blinking is on by default.
    m_cursorBlink = blink != QStringLiteral("false");

    const std::optional<QString> lightId = co_await store->get(kLightThemeKey);
    m_lightId = lightId.value_or(kBuiltInLightId);
    const std::optional<QString> darkId = co_await store->get(kDarkThemeKey);
    m_darkId = darkId.value_or(kBuiltInDarkId);

    const CoreSettingsStore::Entries entries = co_await store->list(kUserThemePrefix);
    std::vector<AppThemeSpec> themes;
    for (const auto& [key, value] : entries) {
        // The `try` is inside the loop so that one damaged theme does not cost the others.
        // Exceptions of other types still end the load.
        try {
            // The id is the rest of the key, the reverse of `save`: "theme.user.u1a" gives "u1a".
            themes.push_back(AppThemeSpec::parse(value, key.mid(kUserThemePrefix.size())));
        } catch (const ThemeFormatException&) {
            // A damaged stored theme is left in the store and skipped.
        }
    }
    // Replaces the list instead of merging, so the themes of the profile open before disappear.
    m_userThemes = std::move(themes);
    sortUserThemes();
    emit changed();
}

QString ThemeController::newThemeId()
{
    const qint64 micros = m_clock();
    // The counter separates ids made in the same microsecond: at 1000 the first two are "urs0" and
    // "urs1".
    return QStringLiteral("u") + QString::number(micros, 36) + QString::number(m_idCounter++, 36);
}

void ThemeController::setThemeFileDialogs(PickThemeFile pick, SaveThemeFile save)
{
    m_pickThemeFile = std::move(pick);
    m_saveThemeFile = std::move(save);
}

void ThemeController::sortUserThemes()
{
    // The sort is stable, so themes with equal names keep their relative order.
    std::stable_sort(m_userThemes.begin(), m_userThemes.end(),
        [](const AppThemeSpec& a, const AppThemeSpec& b) { return a.name() < b.name(); });
}

} // namespace tarnwick
