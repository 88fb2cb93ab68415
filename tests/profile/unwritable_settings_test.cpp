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
    // Every call makes a new page, which `w` owns along with the adapter below it. A gesture to be
    // repeated on the same page must therefore not come through here again.
    auto* page = new SettingsPage(new AppStateSettings(*p.state, &w), *p.themes, category, &w);
    page->setGeometry(w.rect());
    page->show();
}

// Opens the page on `category` and then makes the gesture, so the controls exist by the time they
// are looked for.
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

// `part` is the position of the segment. The callers pass an enum value cast to int, so the
// segments have to stand in the order of the enum.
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
    // These three replace whatever `rest` held; its other fields stay. The retry is the bare
    // gesture, because `act` would lay a second page over the one that shows the message.
    rest.kind = kind;
    rest.act = onSettings(category, gesture);
    rest.retry = gesture;
    return rest;
}

// A missing field gives "(none)" and not an empty string, since empty is a real value here: it is
// what the field holds for the built-in font.
QString fontField()
{
    auto* field = shownNamed<QLineEdit>("settings.terminalFont");
    return field ? field->text() : QStringLiteral("(none)");
}

// The font row shows `family` and `size`, and the controller holds them.
bool fontShown(Profile& p, const QString& family, int size)
{
    // The size is held as a floating point number and shown as a whole one, so it is rounded
    // before it is compared with `size`.
    return fontField() == family && labelText("settings.terminalFontSize") == QString::number(size)
        && p.themes->terminalFont().family == family
        && qRound(p.themes->terminalFont().size) == size;
}

void keepFont(Profile& p, const QString& family, double size)
{
    // Starts from a default TerminalFont, so only the family and size differ from the defaults.
    run(p.themes->setTerminalFont(TerminalFont {}.copyWith(family, size)));
}

// Copies the first light theme, and it has to be a light one: the case "theme chosen" expects
// lightThemeId() to change when this copy is picked.
AppThemeSpec keepUserTheme(Profile& p)
{
    AppThemeSpec copy = p.themes->duplicate(p.themes->themesFor(Brightness::light).front());
    run(p.themes->save(copy));
    return copy;
}

QString userThemeId(Profile& p)
{
    // The cases keep a single user theme, so the first is the one meant. Empty when there is none.
    return p.themes->userThemes().empty() ? QString() : p.themes->userThemes().front().id();
}

// Reads the page's one status line, where the appearance category tells of its failures.
const auto pageStatus = [](Profile&, QWidget&) { return labelText("settings.status"); };

std::vector<Case> cases()
{
    std::vector<Case> out;
    // General.
    out.push_back(onPage("automatic checks", SettingsCategory::general,
        clicking("settings.autoProbe"), {.shownAsSaved = [](Profile& p) {
            // Nothing is kept, so the checks have to start off. Either the state or the switch
            // being on counts as a change, and so does a missing switch.
            auto* control = shownNamed<AppSwitch>("settings.autoProbe");
            return p.state->autoProbe() || !control || control->value();
        }}));
    // Appearance: the user's own themes, whose failures are told on the page's line.
    out.push_back(onPage("theme saved", SettingsCategory::appearance,
        [](Profile&, QWidget&) {
            // The menu belongs to a built-in theme. Duplicating it only opens the copy for
            // editing; pressing theme.save is the step that writes.
            clickNamed("settings.theme." + kBuiltInLightId + ".menu");
            ASSERT_TRUE(chooseInMenu("Duplicate and customise"));
            clickNamed("theme.save");
        },
        {.said = pageStatus,
            .shownAsSaved = [](Profile& p) { return !p.themes->userThemes().empty(); }}));
    out.push_back(onPage("theme deleted", SettingsCategory::appearance,
        [](Profile& p, QWidget&) {
            // The id is looked up when the gesture is made, since the theme exists only after
            // `keep` has run.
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
                        // The text is a theme's own JSON, so the import gets past reading it and
                        // fails only at the write.
                        const QString file
                            = p.themes->duplicate(p.themes->themesFor(Brightness::dark).front())
                                  .toJson();
                        // Both file dialogs are replaced, so no window of the platform waits for a
                        // person: opening gives back the text above, and saving answers false.
                        p.themes->setThemeFileDialogs(
                            [file]() -> QCoro::Task<std::optional<QString>> { co_return file; },
                            [](QString, QString) -> QCoro::Task<bool> { co_return false; });
                    },
                .said = pageStatus,
                .prefix = "Import failed: ",
                .shownAsSaved = [](Profile& p) { return !p.themes->userThemes().empty(); }}));
    return out;
}

// A choice of how the program looks, made on the settings page on `category`.
ViewChoice choiceOnPage(const char* kind, SettingsCategory category,
    std::function<void(Profile&, QWidget&)> gesture, ViewChoice rest)
{
    // There is no retry to set, unlike in onPage.
    rest.kind = kind;
    rest.act = onSettings(category, gesture);
    return rest;
}

// Types `keys` at the end of the font field, as a hand does.
void typeFamily(const QString& keys)
{
    auto* field = waitShown<QLineEdit>("settings.terminalFont");
    ASSERT_TRUE(field);
    // end(false) moves the cursor behind the text without selecting it, so the keys are added:
    // "Menlo" and "XYZ" make "MenloXYZ". Real key presses are needed because QLineEdit::setText
    // does not emit textEdited.
    field->setFocus();
    field->end(false);
    QTest::keyClicks(field, keys);
}

// Looks at the controller alone, so unlike fontShown it works with no page on show.
bool fontStored(Profile& p, const QString& family, int size)
{
    return p.themes->terminalFont().family == family
        && qRound(p.themes->terminalFont().size) == size;
}

std::vector<ViewChoice> choices()
{
    // An empty family at size 13 is where the font starts; the cases without `keep` count from
    // there.
    const auto defaultFont = [](Profile& p) { return fontStored(p, "", 13); };
    const auto keepMenlo = [](Profile& p) { keepFont(p, "Menlo", 13); };
    const auto menlo = [](Profile& p) { return fontStored(p, "Menlo", 13); };
    std::vector<ViewChoice> out;
    // The language starts as the system's, so choosing English is a change whatever the system
    // speaks.
    out.push_back(choiceOnPage("language", SettingsCategory::general,
        pressing("settings.language", int(AppLanguage::en)),
        {.inForce = [](Profile& p) { return p.themes->language() == AppLanguage::en; },
            .storedBefore
            = [](Profile& p) { return p.themes->language() == AppLanguage::system; }}));
    // The terminal's font row, typed into and pressed.
    out.push_back(choiceOnPage("font family typed", SettingsCategory::terminal,
        [](Profile&, QWidget&) { typeFamily("XYZ"); },
        {.keep = keepMenlo,
            .inForce = [](Profile& p) { return fontShown(p, "MenloXYZ", 13); },
            .storedBefore = menlo,
            .field = "settings.terminalFont",
            .typed = "MenloXYZ"}));
    // The built-in font is held as an empty family, so the field is expected to be empty and not
    // to show the entry's name. The size stays at 13.
    out.push_back(choiceOnPage("font menu", SettingsCategory::terminal,
        [](Profile&, QWidget&) {
            clickNamed("settings.terminalFontMenu");
            ASSERT_TRUE(chooseInMenu("JetBrains Mono (built-in)"));
        },
        {.keep = keepMenlo,
            .inForce = [](Profile& p) { return fontShown(p, "", 13); },
            .storedBefore = menlo}));
    // One press is one step: 13 becomes 14 here, and 12 in the next case.
    out.push_back(choiceOnPage("font larger", SettingsCategory::terminal,
        clicking("settings.terminalFontLarger"),
        {.inForce = [](Profile& p) { return fontShown(p, "", 14); }, .storedBefore = defaultFont}));
    out.push_back(choiceOnPage("font smaller", SettingsCategory::terminal,
        clicking("settings.terminalFontSmaller"),
        {.inForce = [](Profile& p) { return fontShown(p, "", 12); }, .storedBefore = defaultFont}));
    // Family and size are both kept away from their defaults, so a reset of only one of them would
    // fail.
    out.push_back(choiceOnPage("font reset", SettingsCategory::terminal,
        clicking("settings.terminalFontReset"),
        {.keep = [](Profile& p) { keepFont(p, "Menlo", 15); },
            .inForce = [](Profile& p) { return fontShown(p, "", 13); },
            .storedBefore = [](Profile& p) { return fontStored(p, "Menlo", 15); }}));
    out.push_back(choiceOnPage("cursor shape", SettingsCategory::terminal,
        pressing("settings.cursorShape", int(TerminalCursorShape::bar)),
        {.inForce = [](Profile& p) { return p.themes->cursorShape() == TerminalCursorShape::bar; },
            .storedBefore
            = [](Profile& p) { return p.themes->cursorShape() == TerminalCursorShape::block; }}));
    out.push_back(
        choiceOnPage("cursor blink", SettingsCategory::terminal, clicking("settings.cursorBlink"),
            {.inForce =
                    [](Profile& p) {
                        auto* control = shownNamed<AppSwitch>("settings.cursorBlink");
                        // Blinking starts on and the press turns it off. The switch has to be
                        // shown here, as a missing one would prove nothing.
                        return !p.themes->cursorBlink() && control && !control->value();
                    },
                .storedBefore = [](Profile& p) { return p.themes->cursorBlink(); }}));
    // Appearance: told on the page's line.
    out.push_back(choiceOnPage("appearance mode", SettingsCategory::appearance,
        clicking("settings.mode.dark"),
        {.inForce = [](Profile& p) { return p.themes->mode() == AppearanceMode::dark; },
            .storedBefore = [](Profile& p) { return p.themes->mode() == AppearanceMode::system; },
            .said = pageStatus}));
    out.push_back(choiceOnPage("theme chosen", SettingsCategory::appearance,
        [](Profile& p, QWidget&) { clickNamed("settings.theme." + userThemeId(p)); },
        {.keep = [](Profile& p) { keepUserTheme(p); },
            .inForce =
                [](Profile& p) {
                    // The test for an empty id keeps a lost user theme from matching an empty
                    // lightThemeId().
                    return !userThemeId(p).isEmpty() && p.themes->lightThemeId() == userThemeId(p);
                },
            .storedBefore = [](Profile& p) { return p.themes->lightThemeId() == kBuiltInLightId; },
            .said = pageStatus}));
    return out;
}

TEST_F(UnwritableProfile, EverySettingSaysSoAndALaterSaveTakesTheMessageAway)
{
    // These actions have to be undone on screen when the write is refused.
    checkEach(cases());
}

TEST_F(UnwritableProfile, HowTheProgramLooksChangesAtOnceAndStaysThoughItCannotBeStored)
{
    // These choices stay in force when the write is refused, which is why they are kept in a list
    // of their own.
    checkEachChoice(choices());
}

} // namespace
} // namespace tarnwick::test
