// The appearance section: mode and theme cards, the theme actions, and a theme exported and
// imported again through the theme-file dialogs.
#include "settings_fixture.h"

#include "settings/appearance_cards.h"
#include "settings/theme_editor.h"
#include "settings/theme_preview.h"
#include "widgets/app_tag.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu_popup.h"
#include "widgets/kit_theme.h"

#include "errors.h"
#include "support/scoped_environment.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QToolTip>

namespace tarnwick {
namespace {

using test::run;
using test::spinUntil;

// Every colour comes from the built-in theme of the same brightness. The new id, the new name and
// the built-in flag turned off are what set the result apart, so a card for it offers Edit and
// Delete as well.
AppThemeSpec userTheme(const QString& id, const QString& name, Brightness brightness)
{
    return builtInTheme(brightness)
        .copyWith(AppThemeSpec::Changes().withId(id).withName(name).withBuiltIn(false));
}

// Waits for a file dialog that has not been answered yet.
QFileDialog* waitForFileDialog()
{
    // Kept across calls, since an answered dialog can still be visible when the next one is
    // awaited. A QPointer turns null once its dialog is destroyed, so a new dialog that happens to
    // get the same address is not taken for an answered one.
    static QList<QPointer<QFileDialog>> answered;
    QFileDialog* found = nullptr;
    spinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w);
                d && d->isVisible() && !answered.contains(d))
                found = d;
        return found != nullptr;
    });
    // Marked as answered here, before the caller has accepted it, so each returned dialog must be
    // dealt with by that caller. When the wait runs out the result is null, which callers assert
    // against.
    answered.append(found);
    return found;
}

class AppearanceTest : public test::SettingsTest {
protected:
    // Null when the page has no card for the id. The page can rebuild its cards after a change to
    // the themes, so look a card up again instead of holding the pointer across such a change.
    ThemeCard* card(const QString& id) const
    {
        return page->findChild<ThemeCard*>(QStringLiteral("settings.theme.") + id);
    }

    QList<QString> ids(Brightness brightness) const
    {
        QList<QString> out;
        for (const AppThemeSpec& theme : themes.themesFor(brightness))
            out << theme.id();
        return out;
    }

    // The editor appears some event turns after the menu choice, so this spins until it is a child
    // of the page. Null means that it never came.
    ThemeEditor* waitForEditor() const
    {
        ThemeEditor* editor = nullptr;
        spinUntil([&] { return (editor = page->findChild<ThemeEditor*>()) != nullptr; });
        return editor;
    }

    // Chooses entry `index` of the menu that the card's menu button opens.
    void chooseFromMenu(ThemeCard* themeCard, int index)
    {
        // The popup is a window of its own and not a child of the page, hence the search through
        // the top-level widgets. Dividers count in the index: a built-in card has Duplicate 0 and
        // Export 1, a user's card Duplicate 0, Edit 1, Export 2, a divider 3 and Delete 4.
        QTest::mouseClick(themeCard->menuButton(), Qt::LeftButton);
        AppMenuPopup* popup = nullptr;
        // A failed assertion leaves only this helper, not the test that called it. The return
        // still matters, because the line after the wait uses the popup.
        ASSERT_TRUE(spinUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* p = qobject_cast<AppMenuPopup*>(w); p && p->isVisible())
                    popup = p;
            return popup != nullptr;
        }));
        popup->choose(index);
    }

    // A missing line, a hidden line and an empty one all read as an empty string, so tests can
    // wait for a message by waiting for text.
    QString status() const
    {
        auto* line = page->findChild<QLabel*>(QStringLiteral("settings.status"));
        return line && line->isVisible() ? line->text() : QString();
    }
};

TEST_F(AppearanceTest, BuiltInThemesOfferOnlyDuplicateAndExport)
{
    run(themes.save(userTheme(QStringLiteral("u1"), QStringLiteral("Paper"), Brightness::light)));
    open(SettingsCategory::appearance);
    using Action = ThemeCard::Action;
    // The list is compared in menu order. The outer parentheses keep the commas inside the braces
    // from splitting the macro's arguments.
    EXPECT_EQ(card(kBuiltInLightId)->menuActions(),
        (QList<Action> {Action::duplicate, Action::exportFile}));
    EXPECT_EQ(card(QStringLiteral("u1"))->menuActions(),
        (QList<Action> {Action::duplicate, Action::edit, Action::exportFile, Action::remove}));
}

TEST_F(AppearanceTest, ModeCardsAndGroupHintsFollowTheMode)
{
    open(SettingsCategory::appearance);
    auto* hint = find<QLabel>(QStringLiteral("settings.themes.dark.hint"));
    auto* lightCard = find<ModeCard>(QStringLiteral("settings.mode.light"));
    QTest::mouseClick(lightCard, Qt::LeftButton);
    EXPECT_EQ(themes.mode(), AppearanceMode::light);
    EXPECT_TRUE(lightCard->isSelected());
    // Light mode never turns to a dark theme, so the dark group is the one that says it is unused.
    EXPECT_EQ(hint->text(), "Not used in the current mode");
    QTest::mouseClick(find<ModeCard>(QStringLiteral("settings.mode.system")), Qt::LeftButton);
    EXPECT_EQ(themes.mode(), AppearanceMode::system);
    EXPECT_FALSE(lightCard->isSelected());
    // The window shows the light theme here.
    EXPECT_EQ(hint->text(), "Used when the system turns dark");
    EXPECT_FALSE(find<QLabel>(QStringLiteral("settings.themes.light.hint"))->isVisible());
}

// The chosen mode and theme are "Selected" to a screen reader in the language in force.
TEST_F(AppearanceTest, TheChosenCardsAreSelectedInTheLanguageInForce)
{
    open(SettingsCategory::appearance);
    QTest::mouseClick(find<ModeCard>(QStringLiteral("settings.mode.light")), Qt::LeftButton);
    // Looks the cards up on each call, so it holds whether or not a change of language has
    // replaced them. The dark mode card must stay without a description in either language.
    const auto described = [&](const char* selected) {
        EXPECT_EQ(find<ModeCard>(QStringLiteral("settings.mode.light"))->accessibleDescription(),
            selected);
        EXPECT_EQ(
            find<ModeCard>(QStringLiteral("settings.mode.dark"))->accessibleDescription(), "");
        EXPECT_EQ(card(kBuiltInLightId)->accessibleDescription(), selected);
    };
    described("Selected");
    useLocalizations(AppLocalizationsZh());
    QApplication::processEvents();
    // The result is dropped on purpose: if the text never changes, the check that follows fails
    // and shows what was there instead.
    spinUntil([&] { return card(kBuiltInLightId)->accessibleDescription() == "已选中"; });
    described("已选中");
    // The other tests here compare English texts, so the language must not stay Chinese.
    useLocalizations(AppLocalizationsEn());
}

// A theme card is described in plain words, "Selected" on the chosen one and nothing on the
// others, never by the markup of the tooltip that shows a long name whole; a name from a theme
// file reads as it is written, and the tooltip still shows it whole, as text.
TEST_F(AppearanceTest, ThemeCardsAreDescribedInPlainWords)
{
    // Angle brackets and an ampersand make the difference visible between a name passed on as text
    // and one escaped for a tooltip or read as markup.
    const QString marked = QStringLiteral("<b>Night</b> & Day");
    run(themes.save(userTheme(QStringLiteral("u1"), marked, Brightness::light)));
    open(SettingsCategory::appearance);
    const auto heard = [&](const QString& id, QAccessible::Text text) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(card(id));
        // A card without an interface gives "(none)", because an empty string is the right answer
        // for an unselected card and would hide the failure.
        return iface ? iface->text(text) : QStringLiteral("(none)");
    };
    const auto described = [&](const QString& selectedId) {
        for (const QString& id : {QString(kBuiltInLightId), QStringLiteral("u1")}) {
            SCOPED_TRACE(id.toStdString());
            EXPECT_EQ(heard(id, QAccessible::Description),
                id == selectedId ? QStringLiteral("Selected") : QString());
        }
    };
    described(kBuiltInLightId);
    EXPECT_EQ(heard(QStringLiteral("u1"), QAccessible::Name), marked);

    ThemeCard* paper = card(QStringLiteral("u1"));
    const QPoint inside(10, 10);
    // Sent straight to the card, so the test depends neither on the real pointer nor on the hover
    // delay. The event needs the same point twice, in the card's coordinates and in the screen's.
    QHelpEvent help(QEvent::ToolTip, inside, paper->mapToGlobal(inside));
    QApplication::sendEvent(paper, &help);
    EXPECT_TRUE(spinUntil([] { return QToolTip::isVisible(); }, 2000));
    // The tooltip is rich text, so the name's own brackets and ampersand have to arrive escaped to
    // be shown as characters.
    EXPECT_EQ(QToolTip::text(), "<span>&lt;b&gt;Night&lt;/b&gt; &amp; Day</span>");
    QToolTip::hideText();

    QTest::mouseClick(paper, Qt::LeftButton);
    spinUntil(
        [&] { return heard(QStringLiteral("u1"), QAccessible::Description) == "Selected"; }, 1000);
    described(QStringLiteral("u1"));
}

TEST_F(AppearanceTest, DuplicateCancelledAddsNothingAndSavedIsSelected)
{
    open(SettingsCategory::appearance);
    const auto before = ids(Brightness::light);
    chooseFromMenu(card(kBuiltInLightId), 0);
    ThemeEditor* editor = waitForEditor();
    ASSERT_NE(editor, nullptr);
    QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
    // The cancelled editor must be gone before the menu is used again, or the next wait would find
    // it instead of the new one.
    ASSERT_TRUE(spinUntil([&] { return page->findChild<ThemeEditor*>() == nullptr; }));
    EXPECT_EQ(ids(Brightness::light), before);

    chooseFromMenu(card(kBuiltInLightId), 0);
    editor = waitForEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->nameField()->text(), "Tarnwick Light copy");
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    // Saving and selecting are awaited apart: the list first grows by one, then the copy becomes
    // the chosen light theme. Its id is not known beforehand, so the card is found through the
    // selection.
    ASSERT_TRUE(spinUntil([&] { return ids(Brightness::light).size() == before.size() + 1; }));
    ASSERT_TRUE(spinUntil([&] { return themes.selectedLight().name() == "Tarnwick Light copy"; }));
    ThemeCard* copy = card(themes.selectedLight().id());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isSelected());
    EXPECT_FALSE(card(kBuiltInLightId)->isSelected());
}

TEST_F(AppearanceTest, EditingAnUnselectedThemeKeepsTheSelection)
{
    run(themes.save(userTheme(QStringLiteral("u1"), QStringLiteral("Paper"), Brightness::light)));
    open(SettingsCategory::appearance);
    chooseFromMenu(card(QStringLiteral("u1")), 1);
    ThemeEditor* editor = waitForEditor();
    ASSERT_NE(editor, nullptr);
    editor->nameField()->setText(QStringLiteral("Paper 2"));
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return themes.userThemes().front().name() == "Paper 2"; }));
    EXPECT_EQ(themes.selectedLight().id(), kBuiltInLightId);
    EXPECT_EQ(card(QStringLiteral("u1"))->theme().name(), "Paper 2");
}

TEST_F(AppearanceTest, DeletingTheChosenThemeFallsBackToTheBuiltInOne)
{
    const AppThemeSpec mine
        = userTheme(QStringLiteral("u1"), QStringLiteral("Paper"), Brightness::light);
    // Saved first and then selected, so the theme being deleted is both in the list and in use as
    // the light theme.
    run(themes.save(mine));
    run(themes.select(mine));
    open(SettingsCategory::appearance);
    ASSERT_TRUE(card(QStringLiteral("u1"))->isSelected());
    // Edit, Export, a divider, Delete.
    chooseFromMenu(card(QStringLiteral("u1")), 4);
    AppAlert* alert = nullptr;
    // Choosing Delete only asks; the theme goes when the alert is confirmed.
    ASSERT_TRUE(spinUntil([&] { return (alert = page->findChild<AppAlert*>()) != nullptr; }));
    auto* confirm = alert->findChild<AppButton*>(QStringLiteral("alert.confirm"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return themes.userThemes().empty(); }));
    // The page rebuilds its cards from the controller's change signal, a turn later.
    EXPECT_TRUE(spinUntil([&] { return card(QStringLiteral("u1")) == nullptr; }));
    EXPECT_TRUE(spinUntil([&] { return card(kBuiltInLightId)->isSelected(); }));
}

TEST_F(AppearanceTest, AFailedExportIsReportedAsAnError)
{
    // Only the save dialog is replaced; the current pick function is handed back unchanged. The
    // co_return is never reached, but it makes the lambda a coroutine, so the exception is kept in
    // the task and surfaces when that is awaited, not at the call.
    themes.setThemeFileDialogs(themes.pickThemeFile(), [](QString, QString) -> QCoro::Task<bool> {
        throw bindings::StateError("Cannot write /x/Tarnwick Light.json: Permission denied");
        co_return false;
    });
    open(SettingsCategory::appearance);
    chooseFromMenu(card(kBuiltInLightId), 1);
    ASSERT_TRUE(spinUntil([&] { return !status().isEmpty(); }));
    EXPECT_EQ(status(), "Export failed: Cannot write /x/Tarnwick Light.json: Permission denied");
    auto* line = find<QLabel>(QStringLiteral("settings.status"));
    EXPECT_EQ(line->palette().color(QPalette::WindowText), kitPalette().dangerText());
    EXPECT_TRUE(page->statusIsError());
}

TEST_F(AppearanceTest, ThemeGoesOutAndComesBackThroughTheFileDialogs)
{
    // Both dialogs open in the home folder.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Locals are destroyed in reverse order, so this object ends before the temporary folder it
    // points to is removed.
    const test::ScopedEnvironment homeHere("HOME", home.path().toLocal8Bit());
    const QString homeFolder = QDir(home.path()).absolutePath();
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/Paper.json");
    // An accent unlike the built-in one, so that equal colours after the import show that the file
    // carried them.
    AppThemeSpec mine = userTheme(QStringLiteral("u1"), QStringLiteral("Paper"), Brightness::dark)
                            .withColor(ThemeToken::accent, QColor(0x12, 0x34, 0x56));
    run(themes.save(mine));
    open(SettingsCategory::appearance);

    chooseFromMenu(card(QStringLiteral("u1")), 2);
    QFileDialog* dialog = waitForFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->directory().absolutePath(), homeFolder);
    EXPECT_EQ(dialog->selectedFiles().value(0).section(u'/', -1), "Paper.json");
    dialog->setDirectory(dir.path());
    dialog->selectFile(path);
    // QFileDialog makes accept() protected while QDialog has it public. The call is virtual, so
    // the file dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(spinUntil([&] { return !status().isEmpty(); }));
    EXPECT_EQ(status(), "Exported \"Paper\"");
    ASSERT_TRUE(QFile::exists(path));

    QTest::mouseClick(find<AppButton>(QStringLiteral("settings.importTheme")), Qt::LeftButton);
    dialog = waitForFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->directory().absolutePath(), homeFolder);
    dialog->setDirectory(dir.path());
    dialog->selectFile(path);
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(spinUntil([&] { return themes.userThemes().size() == 2; }));
    // The export's message may still be on show, so waiting for any text would not do here; the
    // wait is for the exact words.
    ASSERT_TRUE(spinUntil([&] { return status() == "Imported \"Paper\""; }));
    const auto& userThemes = themes.userThemes();
    // The original keeps "u1" and the import gets another id, so the theme with a different id is
    // the one that came back.
    const auto imported = std::find_if(
        userThemes.begin(), userThemes.end(), [](const AppThemeSpec& t) { return t.id() != "u1"; });
    ASSERT_NE(imported, userThemes.end());
    EXPECT_EQ(imported->colors(), mine.colors());
    EXPECT_EQ(imported->brightness(), Brightness::dark);
    // Importing adds a theme but does not choose it.
    EXPECT_EQ(themes.selectedDark().id(), kBuiltInDarkId);
    EXPECT_NE(card(imported->id()), nullptr);

    // A file that is not a theme adds nothing and says why.
    const QString junk = QStringLiteral("{\"schema\": 1}");
    // The expected reason is taken from the parser itself, so the test checks that the message is
    // passed on whole without fixing its wording.
    QString parserMessage;
    try {
        (void)AppThemeSpec::parse(junk, QStringLiteral("x"));
    } catch (const ThemeFormatException& e) {
        parserMessage = e.message();
    }
    ASSERT_FALSE(parserMessage.isEmpty());
    // The pick function yields the file's text, not its path, so the junk can be supplied without
    // a dialog or a file.
    themes.setThemeFileDialogs([junk]() -> QCoro::Task<std::optional<QString>> { co_return junk; },
        themes.saveThemeFile());
    QTest::mouseClick(find<AppButton>(QStringLiteral("settings.importTheme")), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return status().startsWith("Import failed"); }))
        << status().toStdString();
    EXPECT_EQ(status(), "Import failed: " + parserMessage);
    EXPECT_EQ(themes.userThemes().size(), 2u);
}

} // namespace
} // namespace tarnwick

namespace tarnwick {
namespace {

// Every descendant interface of `iface` with `role`.
int countRole(QAccessibleInterface* iface, QAccessible::Role role)
{
    // Walks the whole tree below the interface but leaves out the interface itself. A radio button
    // card with nothing of that role inside therefore counts 0, and a group holding one check box
    // counts 1.
    int found = 0;
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        if (!child)
            continue;
        found += (child->role() == role ? 1 : 0) + countRole(child, role);
    }
    return found;
}

// Each mode and theme card is one radio button to a screen reader, checked while chosen; its
// selection mark is drawn, not a second check box. The mark and the "Built-in" tag stand on the
// card's picture of its theme and are drawn in that theme's colours, not the window's.
TEST_F(AppearanceTest, EachCardIsOneRadioButtonMarkedInItsOwnTheme)
{
    open(SettingsCategory::appearance);
    QTest::mouseClick(find<ModeCard>(QStringLiteral("settings.mode.light")), Qt::LeftButton);
    QApplication::processEvents();
    // Both theme cards are checked although the mode is light: each brightness keeps its own
    // chosen theme. Of the mode cards only one is.
    struct Case {
        QString key;
        bool checked;
    } cases[] = {
        {QStringLiteral("settings.mode.light"), true},
        {QStringLiteral("settings.mode.dark"), false},
        {QStringLiteral("settings.theme.") + kBuiltInLightId, true},
        {QStringLiteral("settings.theme.") + kBuiltInDarkId, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(find<QWidget>(c.key));
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::RadioButton);
        EXPECT_FALSE(iface->text(QAccessible::Name).isEmpty());
        EXPECT_TRUE(iface->state().checkable);
        EXPECT_EQ(bool(iface->state().checked), c.checked);
        EXPECT_EQ(countRole(iface, QAccessible::CheckBox), 0);
        EXPECT_EQ(countRole(iface, QAccessible::RadioButton), 0);
    }
    // The window is light; the dark card's tag and mark speak in the dark theme's colours.
    ThemeCard* dark = card(kBuiltInDarkId);
    auto* tag = dark->findChild<AppTag*>();
    ASSERT_NE(tag, nullptr);
    const AppPalette darkPalette(builtInDark());
    EXPECT_EQ(tag->inkColor(), AppToneColors::ink(AppTone::neutral, darkPalette));
    // Without this the check before it would prove little, since both palettes might give the same
    // ink.
    EXPECT_NE(tag->inkColor(), AppToneColors::ink(AppTone::neutral, kitPalette()));
    auto* preview = dark->findChild<ThemePreview*>();
    ASSERT_NE(preview, nullptr);
    // Chosen for dark but not in use in the light window: a ring in the theme's secondary text.
    ASSERT_EQ(preview->mark(), std::optional<bool>(false));
    const QImage picture = preview->grab().toImage();
    const QRect mark = preview->markRect();
    bool ringInTheme = false;
    // QRect's bottom and right belong to the rectangle, hence the inclusive bounds. One exact
    // pixel is enough, as smoothed edges blend with the picture behind them.
    for (int y = mark.top(); y <= mark.bottom(); ++y)
        for (int x = mark.left(); x <= mark.right(); ++x)
            ringInTheme
                |= picture.pixelColor(x, y) == builtInDark().color(ThemeToken::textSecondary);
    EXPECT_TRUE(ringInTheme);
    EXPECT_EQ(card(kBuiltInLightId)->findChild<ThemePreview*>()->mark(), std::optional<bool>(true));
}

} // namespace
} // namespace tarnwick
