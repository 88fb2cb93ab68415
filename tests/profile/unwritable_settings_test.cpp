// The settings window's actions that write, on a profile that cannot be written
// (unwritable_profile.h): the general, appearance and terminal categories.
#include "unwritable_profile.h"

#include "settings/settings_page.h"
#include "settings/terminal_font_section.h"
#include "shell/app_state_settings.h"
#include "widgets/app_segmented.h"
#include "widgets/app_switch.h"

namespace tarnwick::test {
namespace {

// The settings page on `category`, over the profile's state and themes.
void showSettings(Profile& p, QWidget& w, SettingsCategory category)
{
    auto* page = new SettingsPage(new AppStateSettings(*p.state, &w), *p.themes, category, &w);
    page->setGeometry(w.rect());
    page->show();
}

std::function<void(Profile&, QWidget&)> onSettings(
    SettingsCategory category, std::function<void(Profile&, QWidget&)> gesture)
{
    return [category, gesture](Profile& p, QWidget& w) {
        showSettings(p, w, category);
        gesture(p, w);
    };
}

std::function<void(Profile&, QWidget&)> clicking(const QString& name)
{
    return [name](Profile&, QWidget&) { clickNamed(name); };
}

std::function<void(Profile&, QWidget&)> pressing(const QString& name, int part)
{
    return [name, part](Profile&, QWidget&) {
        auto* control = waitShown<AppSegmented>(name);
        ASSERT_TRUE(control) << name.toStdString();
        control->pressAccessiblePart(part);
    };
}

// A case whose gesture is made on the settings page and made again on the same page.
Case onPage(const char* kind, SettingsCategory category,
    std::function<void(Profile&, QWidget&)> gesture, Case rest = {})
{
    rest.kind = kind;
    rest.act = onSettings(category, gesture);
    rest.retry = gesture;
    return rest;
}

QString fontField()
{
    auto* field = shownNamed<QLineEdit>("settings.terminalFont");
    return field ? field->text() : QStringLiteral("(none)");
}

// The font row shows `family` and `size`, and the controller holds them.
bool fontShown(Profile& p, const QString& family, int size)
{
    return fontField() == family && labelText("settings.terminalFontSize") == QString::number(size)
        && p.themes->terminalFont().family == family
        && qRound(p.themes->terminalFont().size) == size;
}

void keepFont(Profile& p, const QString& family, double size)
{
    run(p.themes->setTerminalFont(TerminalFont {}.copyWith(family, size)));
}

AppThemeSpec keepUserTheme(Profile& p)
{
    AppThemeSpec copy = p.themes->duplicate(p.themes->themesFor(Brightness::light).front());
    run(p.themes->save(copy));
    return copy;
}

QString userThemeId(Profile& p)
{
    return p.themes->userThemes().empty() ? QString() : p.themes->userThemes().front().id();
}

const auto pageStatus = [](Profile&, QWidget&) { return labelText("settings.status"); };

std::vector<Case> cases()
{
    std::vector<Case> out;
    // General.
    out.push_back(onPage("language", SettingsCategory::general,
        pressing("settings.language", int(AppLanguage::en)),
        {.shownAsSaved = [](Profile& p) { return p.themes->language() != AppLanguage::system; }}));
    out.push_back(onPage("automatic checks", SettingsCategory::general,
        clicking("settings.autoProbe"), {.shownAsSaved = [](Profile& p) {
            auto* control = shownNamed<AppSwitch>("settings.autoProbe");
            return p.state->autoProbe() || !control || control->value();
        }}));
    // Terminal: the font row and the cursor.
    out.push_back(
        onPage("font larger", SettingsCategory::terminal, clicking("settings.terminalFontLarger"),
            {.shownAsSaved = [](Profile& p) { return !fontShown(p, "", 13); }}));
    out.push_back(
        onPage("font smaller", SettingsCategory::terminal, clicking("settings.terminalFontSmaller"),
            {.shownAsSaved = [](Profile& p) { return !fontShown(p, "", 13); }}));
    out.push_back(
        onPage("font reset", SettingsCategory::terminal, clicking("settings.terminalFontReset"),
            {.keep = [](Profile& p) { keepFont(p, "Menlo", 15); },
                .shownAsSaved = [](Profile& p) { return !fontShown(p, "Menlo", 15); }}));
    out.push_back(onPage("font family", SettingsCategory::terminal,
        [](Profile&, QWidget&) {
            auto* field = waitShown<QLineEdit>("settings.terminalFont");
            ASSERT_TRUE(field);
            field->setFocus();
            field->end(false);
            QTest::keyClick(field, Qt::Key_X);
        },
        {.keep = [](Profile& p) { keepFont(p, "Menlo", 13); },
            .shownAsSaved = [](Profile& p) { return !fontShown(p, "Menlo", 13); }}));
    out.push_back(onPage("font menu", SettingsCategory::terminal,
        [](Profile&, QWidget&) {
            clickNamed("settings.terminalFontMenu");
            ASSERT_TRUE(chooseInMenu("JetBrains Mono (built-in)"));
        },
        {.keep = [](Profile& p) { keepFont(p, "Menlo", 13); },
            .shownAsSaved = [](Profile& p) { return !fontShown(p, "Menlo", 13); }}));
    out.push_back(onPage("cursor shape", SettingsCategory::terminal,
        pressing("settings.cursorShape", int(TerminalCursorShape::bar)),
        {.shownAsSaved
            = [](Profile& p) { return p.themes->cursorShape() != TerminalCursorShape::block; }}));
    out.push_back(
        onPage("cursor blink", SettingsCategory::terminal, clicking("settings.cursorBlink"),
            {.shownAsSaved = [](Profile& p) { return !p.themes->cursorBlink(); }}));
    // Appearance: its failures are told on the page's line.
    out.push_back(onPage("theme chosen", SettingsCategory::appearance,
        [](Profile& p, QWidget&) { clickNamed("settings.theme." + userThemeId(p)); },
        {.keep = [](Profile& p) { keepUserTheme(p); },
            .said = pageStatus,
            .shownAsSaved
            = [](Profile& p) { return p.themes->lightThemeId() != kBuiltInLightId; }}));
    out.push_back(onPage("theme saved", SettingsCategory::appearance,
        [](Profile&, QWidget&) {
            clickNamed("settings.theme." + kBuiltInLightId + ".menu");
            ASSERT_TRUE(chooseInMenu("Duplicate and customise"));
            clickNamed("theme.save");
        },
        {.said = pageStatus,
            .shownAsSaved = [](Profile& p) { return !p.themes->userThemes().empty(); }}));
    out.push_back(onPage("theme deleted", SettingsCategory::appearance,
        [](Profile& p, QWidget&) {
            clickNamed("settings.theme." + userThemeId(p) + ".menu");
            ASSERT_TRUE(chooseInMenu("Delete"));
            clickNamed("alert.confirm");
        },
        {.keep = [](Profile& p) { keepUserTheme(p); },
            .said = pageStatus,
            .shownAsSaved = [](Profile& p) { return p.themes->userThemes().size() != 1; }}));
    out.push_back(
        onPage("theme imported", SettingsCategory::appearance, clicking("settings.importTheme"),
            {.keep =
                    [](Profile& p) {
                        const QString file
                            = p.themes->duplicate(p.themes->themesFor(Brightness::dark).front())
                                  .toJson();
                        p.themes->setThemeFileDialogs(
                            [file]() -> QCoro::Task<std::optional<QString>> { co_return file; },
                            [](QString, QString) -> QCoro::Task<bool> { co_return false; });
                    },
                .said = pageStatus,
                .prefix = "Import failed: ",
                .shownAsSaved = [](Profile& p) { return !p.themes->userThemes().empty(); }}));
    return out;
}

TEST_F(UnwritableProfile, EverySettingSaysSoAndALaterSaveTakesTheMessageAway)
{
    checkEach(cases());
}

} // namespace
} // namespace tarnwick::test
