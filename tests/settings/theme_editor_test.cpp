// The theme editor: colour checks, contrast lines, saving, and the preview ending on every way
// out.
#include "settings_fixture.h"

#include "settings/theme_editor.h"
#include "theme/hex_color.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/widget_fixture.h"

#include <QLabel>
#include <QLineEdit>

namespace tarnwick {
namespace {

using test::spinUntil;
using test::start;

// Drives a real theme editor in a shown window by typing into its fields and clicking its buttons,
// then compares the editor's own draft, the draft published through `themes`, and the pending
// result. Each test begins with openEditor(), which stores that result and waits for the preview.
// A result that is done but holds no theme means the editor was left without saving, and the
// published draft must be gone by then. Editors are opened one after another, never side by side,
// because they are looked up by type in the window.
class ThemeEditorTest : public test::SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
        // A fatal failure here keeps the test body from running. The tests rely on it because
        // isVisible() is false for any widget whose window is not shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Opens the editor on a copy of the built-in theme of `brightness` and waits for its
    // preview to start.
    ThemeEditor* openEditor(Brightness brightness = Brightness::light)
    {
        // Each call replaces `result`, so the previous editor has to be finished before another is
        // opened.
        result = start(
            showThemeEditor(window.get(), themes, themes.duplicate(builtInTheme(brightness))));
        ThemeEditor* editor = nullptr;
        // The lookup repeats because the editor may not exist yet when start() returns. A fatal
        // assertion cannot stand in a function that returns a value, so after a timeout this can
        // return null, and callers check for it.
        EXPECT_TRUE(spinUntil([&] {
            editor = window->findChild<ThemeEditor*>();
            return editor && themes.draft().has_value();
        }));
        return editor;
    }

    QLineEdit* field(ThemeEditor* editor, ThemeToken token) { return editor->colorField(token); }

    // Members of this class are destroyed before those of the base fixture, so an editor still
    // open in the window goes while the base's members exist.
    std::unique_ptr<QWidget> window;
    std::shared_ptr<test::Pending<std::optional<AppThemeSpec>>> result;
};

TEST_F(ThemeEditorTest, BuiltInCopiesShowNoWarnings)
{
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        ThemeEditor* editor = openEditor(brightness);
        ASSERT_NE(editor, nullptr);
        EXPECT_FALSE(editor->warnings()->isVisible());
        EXPECT_EQ(field(editor, ThemeToken::accent)->text(),
            formatHexColor(builtInTheme(brightness).color(ThemeToken::accent)));
        // Cancelling ends this turn's editor, so the dark copy is not tested against the light
        // one's widgets or preview.
        QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return result->done; }));
        EXPECT_FALSE(result->value->has_value());
        EXPECT_FALSE(themes.draft().has_value());
    }
}

TEST_F(ThemeEditorTest, ShortAccentCodeIsPreviewedAndNamesBothFailingPairs)
{
    ThemeEditor* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    // Each digit of the short form is doubled, so #FF0 means #FFFF00. The field must keep the text
    // as typed while both drafts get the full colour.
    field(editor, ThemeToken::accent)->setText(QStringLiteral("#FF0"));
    EXPECT_EQ(field(editor, ThemeToken::accent)->text(), "#FF0");
    EXPECT_EQ(editor->draft().color(ThemeToken::accent), QColor(255, 255, 0));
    ASSERT_TRUE(themes.draft());
    EXPECT_EQ(themes.draft()->color(ThemeToken::accent), QColor(255, 255, 0));
    EXPECT_TRUE(editor->warnings()->isVisible());
    // Yellow has a relative luminance of about 0.93, so even pure white against it reaches just (1
    // + 0.05) / (0.93 + 0.05), about 1.07, shown as 1.1. One colour change spoils two pairs, and
    // each gets its own line.
    EXPECT_EQ(editor->warnings()->text(),
        "\"Text on accent\" on \"Accent\" has a contrast of only 1.1; at least 3.0 is "
        "recommended\n"
        "\"Accent\" on \"Window background\" has a contrast of only 1.1; at least 3.0 is "
        "recommended");
    // Contrast warnings never block saving.
    EXPECT_TRUE(editor->saveButton()->isEnabled());
}

TEST_F(ThemeEditorTest, TerminalPairIsNamedWithThePrefixOnBothSides)
{
    ThemeEditor* editor = openEditor(Brightness::dark);
    ASSERT_NE(editor, nullptr);
    const QString background = formatHexColor(builtInDark().color(ThemeToken::termBackground));
    // Text in the colour of its background gives two equal luminances and so a ratio of exactly
    // 1.0, whatever the built-in background is.
    field(editor, ThemeToken::termForeground)->setText(background);
    EXPECT_EQ(editor->warnings()->text(),
        "\"Terminal Text\" on \"Terminal Background\" has a contrast of only 1.0; at least 4.5 "
        "is recommended");
    // The issues are worded when they are asked for, so the same draft answers in Chinese after
    // the switch without being edited again.
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(editor->draft().contrastIssues().join(u'\n'),
        "“终端文字”在“终端背景”上的对比度只有 1.0,建议不低于 4.5");
}

TEST_F(ThemeEditorTest, InvalidCodesKeepTheLastColourAndBlockSaving)
{
    ThemeEditor* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    const QColor before = editor->draft().color(ThemeToken::panel);
    struct Case {
        QString text;
        bool valid;
        std::optional<QColor> color;
    };
    // The cases run in order on one field, and the last is valid so that the save further down has
    // a colour to keep. In the eight-digit form the alpha comes last: #11223380 is red 0x11, green
    // 0x22, blue 0x33, alpha 0x80, unlike QColor's own #AARRGGBB.
    const Case cases[] = {
        {QStringLiteral("#12345"), false, std::nullopt},
        {QStringLiteral("123456"), false, std::nullopt},
        {QStringLiteral("#GGGGGG"), false, std::nullopt},
        {QStringLiteral("  #ABCDEF  "), true, QColor(0xAB, 0xCD, 0xEF)},
        {QStringLiteral("#11223380"), true, QColor(0x11, 0x22, 0x33, 0x80)},
        {QStringLiteral("#123456"), true, QColor(0x12, 0x34, 0x56)},
    };
    // Holds what the draft should show. The three invalid codes leave it at the original panel
    // colour, then each valid one moves it on.
    QColor last = before;
    for (const Case& c : cases) {
        field(editor, ThemeToken::panel)->setText(c.text);
        EXPECT_EQ(editor->isInvalid(ThemeToken::panel), !c.valid) << c.text.toStdString();
        EXPECT_EQ(editor->saveButton()->isEnabled(), c.valid) << c.text.toStdString();
        if (c.color)
            last = *c.color;
        EXPECT_EQ(editor->draft().color(ThemeToken::panel), last) << c.text.toStdString();
    }

    // A blank name blocks saving; spaces around a name are dropped.
    editor->nameField()->setText(QStringLiteral("   "));
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    editor->nameField()->setText(QStringLiteral("  Dusk  "));
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return result->done; }));
    ASSERT_TRUE(result->value->has_value());
    // The first dereference reaches the finished value, the second the theme inside it.
    const AppThemeSpec& saved = **result->value;
    EXPECT_EQ(saved.name(), "Dusk");
    EXPECT_EQ(saved.color(ThemeToken::panel), QColor(0x12, 0x34, 0x56));
    EXPECT_FALSE(saved.builtIn());
    EXPECT_FALSE(themes.draft().has_value());
}

// While Save is off the editor says why: which colours hold no colour code, in the list's order,
// and a blank name; the line goes once everything is right.
TEST_F(ThemeEditorTest, SaysWhichColourKeepsSaveOff)
{
    ThemeEditor* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    auto* problem = editor->findChild<QLabel*>(QStringLiteral("theme.problem"));
    ASSERT_NE(problem, nullptr);
    // isVisibleTo() asks about the label relative to the editor alone. A hidden label counts as
    // empty text, so leftover wording in it does not matter.
    const auto shown = [&] { return problem->isVisibleTo(editor) ? problem->text() : QString(); };
    const QString accent = themeTokenLabel(ThemeToken::accent);
    const QString danger = themeTokenLabel(ThemeToken::danger);
    // Taken before any edit, so a later step can put a valid code back.
    const QString accentCode = field(editor, ThemeToken::accent)->text();
    EXPECT_EQ(shown(), QString());
    struct Step {
        std::function<void()> change;
        QString problem;
    };
    // The steps build on each other. Danger is broken first and accent second, yet accent is named
    // first, which shows that the order comes from the list and not from the edits. The name's
    // message follows on its own line and stays when the colours are mended.
    const Step steps[] = {
        {[&] { field(editor, ThemeToken::danger)->setText("#12345"); },
            "Not a colour code: " + danger + " (use #RRGGBB)"},
        {[&] { field(editor, ThemeToken::accent)->setText("blue"); },
            "Not a colour code: " + accent + ", " + danger + " (use #RRGGBB)"},
        {[&] { editor->nameField()->setText("  "); },
            "Not a colour code: " + accent + ", " + danger + " (use #RRGGBB)\nEnter a theme name"},
        {[&] {
             field(editor, ThemeToken::accent)->setText(accentCode);
             field(editor, ThemeToken::danger)->setText("#AA0000");
         },
            "Enter a theme name"},
        {[&] { editor->nameField()->setText("Dusk"); }, QString()},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(shown(), step.problem);
        EXPECT_EQ(editor->saveButton()->isEnabled(), step.problem.isEmpty());
    }
    // The accent field was mended in the fourth step, so its description must be empty again
    // before the next bad code fills it.
    EXPECT_EQ(field(editor, ThemeToken::accent)->accessibleDescription(), QString());
    field(editor, ThemeToken::accent)->setText("#1");
    EXPECT_EQ(field(editor, ThemeToken::accent)->accessibleDescription(), "Not a colour code");
}

TEST_F(ThemeEditorTest, EveryWayOutEndsThePreview)
{
    enum class Way { cancel, closeButton, escape, windowDestroyed };
    for (Way way : {Way::cancel, Way::closeButton, Way::escape, Way::windowDestroyed}) {
        ThemeEditor* editor = openEditor();
        ASSERT_NE(editor, nullptr) << int(way);
        field(editor, ThemeToken::accent)->setText(QStringLiteral("#336699"));
        // Proves that a preview is running with the edited colour; otherwise its absence after
        // closing would show nothing.
        ASSERT_EQ(themes.draft()->color(ThemeToken::accent), QColor(0x33, 0x66, 0x99));
        auto* dialog = window->findChild<AppDialog*>();
        switch (way) {
        case Way::cancel:
            QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
            break;
        case Way::closeButton:
            QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
            break;
        case Way::escape:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        case Way::windowDestroyed:
            // Deletes the editor and the dialog as children of the window, so both pointers dangle
            // from here on. The checks below use just `result`, which is shared, and `themes`.
            window.reset();
            break;
        }
        ASSERT_TRUE(spinUntil([&] { return result->done; })) << int(way);
        EXPECT_FALSE(result->value->has_value()) << int(way);
        EXPECT_FALSE(themes.draft().has_value()) << int(way);
        // The next turn needs a window to open its editor in.
        if (!window) {
            window = std::make_unique<QWidget>();
            window->resize(900, 700);
            window->show();
        }
        // The dialog can outlive the result for a moment. Waiting for it to go keeps the next
        // openEditor() from finding the old editor.
        ASSERT_TRUE(spinUntil([&] { return window->findChild<AppDialog*>() == nullptr; }));
    }
    // A click outside does not close the editor.
    ThemeEditor* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    // The dialog widget itself receives the click, 3 pixels in from its top left corner, a point
    // that must count as outside.
    QTest::mouseClick(window->findChild<AppDialog*>(), Qt::LeftButton, {}, QPoint(3, 3));
    // Lets a close that was merely queued take effect, so the checks below cannot pass too early.
    QApplication::processEvents();
    EXPECT_FALSE(result->done);
    EXPECT_TRUE(themes.draft().has_value());
    QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return result->done; }));
}

} // namespace
} // namespace tarnwick
