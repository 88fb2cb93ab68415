// The settings frame, the general, terminal and about sections, and the update card.
#include "settings_fixture.h"

#include "terminal/cursor_shape_mark.h"
#include "settings/settings_nav_item.h"
#include "settings/server_exchange_dialogs.h"
#include "settings/settings_sections.h"
#include "settings/terminal_font_section.h"
#include "settings/terminal_preview.h"
#include "settings/update_card.h"
#include "theme/license_registry.h"
#include "theme/app_style.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu_popup.h"
#include "widgets/app_segmented.h"
#include "widgets/app_switch.h"
#include "widgets/app_text_field.h"
#include "platform/asset_paths.h"
#include "widgets/kit_accessibility.h"

#include <QAccessible>
#include <QDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QSvgRenderer>

namespace tarnwick {
namespace {

using test::run;
using test::spinUntil;

class SettingsPageTest : public test::SettingsTest {
protected:
    // Looked up afresh on each call, since a change of category makes a new section; null while
    // the terminal category is not the one shown.
    TerminalFontSection* fontSection() { return page->findChild<TerminalFontSection*>(); }

    // Goes through the controller rather than the widgets, so the checks after it show whether the
    // section follows a change made elsewhere.
    void setFont(const QString& family, double size)
    {
        run(themes.setTerminalFont(TerminalFont {family, size}));
    }

    void typeFamily(const QString& text)
    {
        // Key by key, as a user would: setText() would not emit textEdited(). Selecting all and
        // pressing Backspace empties the field first, so an empty text leaves it empty.
        QLineEdit* edit = fontSection()->field()->edit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
};

TEST_F(SettingsPageTest, NavigationReportsTheChosenCategoryAndANewOneStartsAtItsTop)
{
    open(SettingsCategory::shortcuts);
    QSignalSpy spy(page.get(), &SettingsPage::categoryRequested);
    for (SettingsCategory category : kSettingsCategories) {
        SettingsNavItem* item = page->navItem(category);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->objectName(), "settings.nav." + settingsCategoryName(category));
        // Stays on shortcuts through the whole loop although other items are clicked: a click only
        // emits categoryRequested, and the page changes when its owner calls setCategory().
        EXPECT_EQ(item->isSelected(), category == SettingsCategory::shortcuts);
        QTest::mouseClick(item, Qt::LeftButton);
    }
    // One signal per click, in the order of kSettingsCategories, with the category already on show
    // reported as well.
    ASSERT_EQ(spy.count(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(spy.at(i).at(0).value<SettingsCategory>(), kSettingsCategories[size_t(i)]);

    // The category shown again keeps its section; another one is made anew from its top.
    SettingsSection* before = page->section();
    // Moves the view off its top so that the 0 expected after the switch to about means something.
    page->contentArea()->verticalScrollBar()->setValue(200);
    page->setCategory(SettingsCategory::shortcuts);
    EXPECT_EQ(page->section(), before);
    page->setCategory(SettingsCategory::about);
    EXPECT_NE(page->section(), before);
    EXPECT_EQ(page->section()->objectName(), "settings.section.about");
    EXPECT_EQ(page->contentArea()->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(page->navItem(SettingsCategory::about)->isSelected());
    EXPECT_FALSE(page->navItem(SettingsCategory::shortcuts)->isSelected());

    // Reachable from the keyboard.
    spy.clear();
    SettingsNavItem* sync = page->navItem(SettingsCategory::sync);
    sync->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sync, Qt::Key_Return);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<SettingsCategory>(), SettingsCategory::sync);
}

TEST_F(SettingsPageTest, TheShortcutsListNamesTheKeysATerminalHandlesItself)
{
    open(SettingsCategory::shortcuts);
    // Each key cap carries its key as its accessible name, so the list is read from there and not
    // from drawn text.
    QStringList keys;
    for (const QWidget* cap : page->findChildren<QWidget*>(QStringLiteral("settings.keyCap")))
        keys.append(cap->accessibleName());
    for (const char* key : {"Ctrl+Shift+C", "Ctrl+Shift+V", "Ctrl+Shift+D", "Ctrl+Shift+E"})
        EXPECT_TRUE(keys.contains(QLatin1String(key))) << key;
    // Every key is listed once.
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
}

TEST_F(SettingsPageTest, LaterCategoriesShowTheirPlaceholder)
{
    for (SettingsCategory category :
        {SettingsCategory::sync, SettingsCategory::ai, SettingsCategory::mcp}) {
        open(category);
        EXPECT_NE(
            page->findChild<QWidget*>("settings.placeholder." + settingsCategoryName(category)),
            nullptr);
    }
}

TEST_F(SettingsPageTest, FontFamilyIsStoredTrimmedWithTheBuiltInNameAsEmpty)
{
    open(SettingsCategory::terminal);
    struct Case {
        QString typed;
        QString stored;
    };
    // The spaces go first, then an exact match with the built-in name is stored as empty: "
    // JetBrains Mono  " gives "". The match heeds case, so "jetbrains mono" is kept as a family of
    // its own. Clearing the field also stores "", which means the built-in font.
    const Case cases[] = {
        {QStringLiteral("  JetBrains Mono  "), QString()},
        {QStringLiteral("jetbrains mono"), QStringLiteral("jetbrains mono")},
        {QStringLiteral(" Fira Code "), QStringLiteral("Fira Code")},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        typeFamily(c.typed);
        EXPECT_EQ(themes.terminalFont().family, c.stored) << c.typed.toStdString();
        // What the user typed stays in the field.
        EXPECT_EQ(fontSection()->field()->edit()->text(), c.typed);
    }
    EXPECT_EQ(fontSection()->field()->edit()->placeholderText(), "JetBrains Mono (built-in)");
}

TEST_F(SettingsPageTest, FontSizeButtonsFollowTheLimits)
{
    open(SettingsCategory::terminal);
    struct Case {
        QString family;
        double size;
        bool smaller;
        bool larger;
        bool reset;
    };
    // The sizes run from 9 to 24, and the button towards a limit goes off on reaching it. Reset is
    // off only when both parts are at their defaults, no family and size 13, so "Hack" at 13 turns
    // it on as well as a size of 9 does.
    const Case cases[] = {
        {QString(), 13, true, true, false},
        {QString(), 9, false, true, true},
        {QString(), 24, true, false, true},
        {QStringLiteral("Hack"), 13, true, true, true},
    };
    for (const Case& c : cases) {
        setFont(c.family, c.size);
        TerminalFontSection* section = fontSection();
        EXPECT_EQ(section->smallerButton()->isEnabled(), c.smaller) << c.size;
        EXPECT_EQ(section->largerButton()->isEnabled(), c.larger) << c.size;
        EXPECT_EQ(section->resetButton()->isEnabled(), c.reset) << c.size;
        EXPECT_EQ(section->sizeLabel()->text(), QString::number(int(c.size)));
    }

    setFont(QString(), 10);
    QTest::mouseClick(fontSection()->smallerButton(), Qt::LeftButton);
    EXPECT_EQ(themes.terminalFont().size, 9);
    EXPECT_FALSE(fontSection()->smallerButton()->isEnabled());
    setFont(QString(), 23);
    QTest::mouseClick(fontSection()->largerButton(), Qt::LeftButton);
    EXPECT_EQ(themes.terminalFont().size, 24);
    EXPECT_FALSE(fontSection()->largerButton()->isEnabled());

    // A size change leaves the typed family alone; Reset empties it.
    typeFamily(QStringLiteral("Hack "));
    // The stored family is "Hack" while the field holds "Hack " with a space. If the section
    // copied the stored name back on each change, the space would vanish under the user's hands.
    setFont(QStringLiteral("Hack"), 20);
    EXPECT_EQ(fontSection()->field()->edit()->text(), "Hack ");
    QTest::mouseClick(fontSection()->resetButton(), Qt::LeftButton);
    EXPECT_EQ(themes.terminalFont(), TerminalFont {});
    EXPECT_TRUE(fontSection()->field()->edit()->text().isEmpty());
    EXPECT_FALSE(fontSection()->resetButton()->isEnabled());
}

// The size and Reset stand beside the font field where the row has room for them and for the
// field's whole hint, and under the field where it has not; either way the hint reads whole.
TEST_F(SettingsPageTest, TheFontRowPutsTheSizeUnderTheFieldWhenTooNarrowForItsHint)
{
    for (const bool zh : {false, true}) {
        if (zh)
            useLocalizations(AppLocalizationsZh());
        else
            useLocalizations(AppLocalizationsEn());
        // Built inside the loop so that its texts come in the language just set, and without a
        // page, so the test alone decides its width.
        TerminalFontSection section(themes);
        for (const auto& [width, beside] : {std::pair {640, true}, std::pair {220, false}}) {
            const std::string where = std::to_string(width) + (zh ? " zh" : " en");
            section.resize(width, section.heightForWidth(width));
            section.show();
            QLineEdit* edit = section.field()->edit();
            // The widgets may sit in nested parents, so their places are turned into the section's
            // coordinates before they are compared.
            const auto in
                = [&](QWidget* w) { return QRect(w->mapTo(&section, QPoint()), w->size()); };
            // Beside means wholly to the right of the field; under means wholly below it. The one
            // wanted depends on the width: 640 beside, 220 under.
            const auto placed = [&](QWidget* w) {
                return beside ? in(w).left() > in(edit).right() : in(w).top() > in(edit).bottom();
            };
            // Until the layout has taken the new width.
            spinUntil([&] {
                // Sized again on each try, since the height for a width can change while the
                // layout settles. The result of the wait isn't used: the expectations below fail
                // if the place is still wrong.
                section.resize(width, section.heightForWidth(width));
                return placed(section.resetButton());
            });
            for (QWidget* w : {static_cast<QWidget*>(section.smallerButton()),
                     static_cast<QWidget*>(section.resetButton())}) {
                EXPECT_TRUE(section.rect().contains(in(w))) << where;
                EXPECT_TRUE(placed(w)) << where;
            }
            // The width left for text: the field less the style's inset on both sides and the line
            // edit's own margins. The hint reads whole only if its advance fits in that.
            const int room = edit->width() - 2 * AppStyle::kFieldTextInset
                - edit->textMargins().left() - edit->textMargins().right();
            EXPECT_GE(room, edit->fontMetrics().horizontalAdvance(edit->placeholderText()))
                << where;
            section.hide();
        }
    }
    useLocalizations(AppLocalizationsEn());
}

TEST_F(SettingsPageTest, FontMenuOffersTheBuiltInFontFirstThenInstalledMonospaceFamilies)
{
    const QStringList families = TerminalFontSection::menuFamilies();
    ASSERT_FALSE(families.isEmpty());
    // The empty family stands for the built-in font, here as in the stored setting; that is why
    // the list after it must not name JetBrains Mono a second time.
    EXPECT_TRUE(families.first().isEmpty());
    for (const QString& family : families.mid(1)) {
        EXPECT_NE(family, "JetBrains Mono");
        EXPECT_TRUE(QFontDatabase::isFixedPitch(family)) << family.toStdString();
    }

    open(SettingsCategory::terminal);
    typeFamily(QStringLiteral("Hack"));
    QTest::mouseClick(fontSection()->menuButton(), Qt::LeftButton);
    AppMenuPopup* popup = nullptr;
    // A popup is a top-level window, so it's looked for among those, and only a visible one
    // counts.
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<AppMenuPopup*>(w); p && p->isVisible())
                popup = p;
        return popup != nullptr;
    }));
    EXPECT_EQ(popup->entryWidgets().size(), families.size());
    // Entry 0 is the empty family, so choosing it replaces "Hack" with the built-in font and
    // clears the field.
    popup->choose(0);
    ASSERT_TRUE(spinUntil([&] { return themes.terminalFont().family.isEmpty(); }));
    EXPECT_TRUE(fontSection()->field()->edit()->text().isEmpty());
}

TEST_F(SettingsPageTest, PreviewFollowsTheCursorShapeAndFontAtOnce)
{
    open(SettingsCategory::terminal);
    auto* preview = find<TerminalPreview>(QStringLiteral("settings.terminalPreview"));
    auto* shape = find<AppSegmented>(QStringLiteral("settings.cursorShape"));
    ASSERT_TRUE(preview && shape);
    EXPECT_EQ(preview->cursorMark()->accessibleName(), "block");
    // Segment 1 is the bar; the click is aimed at its centre, since the centre of the whole
    // control may lie in another one.
    QTest::mouseClick(shape, Qt::LeftButton, {}, shape->segmentRect(1).center());
    EXPECT_EQ(themes.cursorShape(), TerminalCursorShape::bar);
    EXPECT_EQ(preview->cursorMark()->accessibleName(), "bar");
    EXPECT_EQ(shape->value().toInt(), int(TerminalCursorShape::bar));

    setFont(QStringLiteral("DejaVu Sans Mono"), 18);
    EXPECT_EQ(preview->previewFont().families().first(), "DejaVu Sans Mono");
    // The size is in pixels, not points, so 18 must come back from pixelSize().
    EXPECT_EQ(preview->previewFont().pixelSize(), 18);

    auto* blink = find<AppSwitch>(QStringLiteral("settings.cursorBlink"));
    QTest::mouseClick(blink, Qt::LeftButton);
    EXPECT_FALSE(themes.cursorBlink());
    EXPECT_FALSE(blink->value());
}

TEST_F(SettingsPageTest, GeneralSectionSwitchesLanguageAndAutomaticChecks)
{
    open(SettingsCategory::general);
    auto* probe = find<AppSwitch>(QStringLiteral("settings.autoProbe"));
    QTest::mouseClick(probe, Qt::LeftButton);
    // ScriptedState starts with probe on, so one click turns it off.
    EXPECT_FALSE(state.probe);
    EXPECT_FALSE(probe->value());

    auto* language = find<AppSegmented>(QStringLiteral("settings.language"));
    QTest::mouseClick(language, Qt::LeftButton, {}, language->segmentRect(1).center());
    // The click only stores the choice in the controller; the texts on the page change when the
    // localizations are replaced, which is a separate step below.
    EXPECT_EQ(themes.language(), AppLanguage::zh);
    // The language in force changes (as the appearance binding does it): the page speaks it.
    useLocalizations(AppLocalizationsZh());
    QApplication::processEvents();
    EXPECT_TRUE(spinUntil(
        [&] { return page->navItem(SettingsCategory::general)->accessibleName() == "通用"; }));
    // The change of language must not move the user to another category.
    EXPECT_EQ(page->section()->objectName(), "settings.section.general");
}

TEST_F(SettingsPageTest, AboutShowsUnknownForAnEmptyVersionAndCopiesIt)
{
    struct Case {
        bool zh;
        QString version;
        QString system;
        QString copied;
    };
    // Either part may be empty, and each is replaced by the word for unknown on its own; the
    // caption and that word follow the language in force, while "Tarnwick" stays.
    const Case cases[] = {
        {false, QString(), QStringLiteral("Debian 12"), "Tarnwick Unknown\nSystem: Debian 12"},
        {false, QStringLiteral("1.2.3"), QString(), "Tarnwick 1.2.3\nSystem: Unknown"},
        {true, QStringLiteral("1.2.3"), QStringLiteral("Debian 12"),
            "Tarnwick 1.2.3\n系统: Debian 12"},
        {true, QString(), QString(), "Tarnwick 未知\n系统: 未知"},
    };
    for (const Case& c : cases) {
        if (c.zh)
            useLocalizations(AppLocalizationsZh());
        else
            useLocalizations(AppLocalizationsEn());
        EXPECT_EQ(aboutCopyText(c.version, c.system), c.copied);
    }
    useLocalizations(AppLocalizationsEn());
    state.version.clear();
    open(SettingsCategory::about);
    EXPECT_EQ(find<QLabel>(QStringLiteral("about.version"))->text(), "Unknown");
    EXPECT_EQ(find<QLabel>(QStringLiteral("about.system"))->text(), "Debian 12");

    // The header shows the program's own icon, drawn from its icon file.
    auto* icon = find<QWidget>(QStringLiteral("about.icon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->size(), QSize(56, 56));
    const auto file = findAsset(QStringLiteral("assets/icon/io.tarnwick.Tarnwick.svg"));
    ASSERT_TRUE(file);
    // The expected picture is drawn here from the same file, at the same size, in the same format
    // and with antialiasing, because the two images are then compared pixel for pixel.
    QSvgRenderer svg(*file);
    QImage expected(56, 56, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so both images are cleared before anything is drawn on
    // them.
    expected.fill(Qt::transparent);
    {
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter, QRectF(0, 0, 56, 56));
    }
    QImage shown(56, 56, QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground, so the widget's background isn't painted in
    // behind the icon and the rest stays transparent.
    icon->render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(shown, expected);
}

// A screen reader hears About's values, each described by its caption, and the chosen
// category's "Selected" in the language in force, also after a switch.
TEST_F(SettingsPageTest, ScreenReadersHearAboutsValuesAndTheSelectionInTheLanguageInForce)
{
    state.version = QStringLiteral("1.4.2");
    open(SettingsCategory::about);
    for (const auto& [key, value, caption] : {std::tuple {"about.version", "1.4.2", "Version"},
             std::tuple {"about.system", "Debian 12", "System"}}) {
        auto* label = find<QLabel>(QString::fromLatin1(key));
        ASSERT_NE(label, nullptr) << key;
        EXPECT_EQ(accessibleNameOf(label), value) << key;
        EXPECT_EQ(label->accessibleDescription(), caption) << key;
    }
    EXPECT_EQ(page->navItem(SettingsCategory::about)->accessibleDescription(), "Selected");
    EXPECT_EQ(page->navItem(SettingsCategory::general)->accessibleDescription(), "");
    useLocalizations(AppLocalizationsZh());
    QApplication::processEvents();
    EXPECT_TRUE(spinUntil([&] {
        return page->navItem(SettingsCategory::about)->accessibleDescription() == "已选中";
    }));
    useLocalizations(AppLocalizationsEn());
}

TEST_F(SettingsPageTest, UpdateCardFollowsTheUpdater)
{
    // A fixed now, so the expected texts don't depend on the day the test runs. A check at 09:05
    // on the same day shows the time alone; one on the day before shows the date as well.
    const QDateTime now(QDate(2026, 3, 10), QTime(15, 0));
    using Pending = UpdateCardState::Pending;
    const auto made = [](bool started, std::optional<QString> startError,
                          std::optional<QDateTime> lastCheck, std::optional<Pending> pending) {
        UpdateCardState state;
        state.started = started;
        state.startError = std::move(startError);
        state.lastCheck = std::move(lastCheck);
        state.pending = std::move(pending);
        return state;
    };
    struct Case {
        UpdateCardState state;
        QString status;
    };
    // The cases go by what decides the text: not started, without or with an error; started, with
    // no check yet, one today or one earlier; then a waiting update, downloaded or not. An empty
    // version is put in as it stands, which leaves two spaces in "Version  is available".
    const Case cases[] = {
        {made(false, {}, {}, {}), "This build doesn't check for updates (development build)."},
        {made(false, QStringLiteral("no feed"), {}, {}), "Software update couldn't start: no feed"},
        {made(true, {}, {}, {}),
            "Checks in the background once a day. Updates are signed and verified before they're "
            "installed."},
        {made(true, {}, QDateTime(QDate(2026, 3, 10), QTime(9, 5)), {}),
            "Last checked 09:05. Checks in the background once a day; updates are signed and "
            "verified before they're installed."},
        {made(true, {}, QDateTime(QDate(2026, 3, 9), QTime(9, 5)), {}),
            "Last checked 2026-03-09 09:05. Checks in the background once a day; updates are "
            "signed and verified before they're installed."},
        {made(true, {}, {}, Pending {QStringLiteral("2.0"), true}),
            "Version 2.0 has been downloaded and will be installed when you quit. Click View to "
            "install it now."},
        {made(true, {}, {}, Pending {QString(), false}),
            "Version  is available. Click View to see what's new; Tarnwick reopens after "
            "installing."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateCard::statusText(c.state, now), c.status);

    // Set before open(), so that the card is first drawn with a running updater and offers the
    // check button.
    state.scriptedUpdates().state.started = true;
    open(SettingsCategory::about);
    auto* check = find<AppButton>(QStringLiteral("about.update.check"));
    auto* view = find<AppButton>(QStringLiteral("about.update.view"));
    auto* downloads = find<AppSwitch>(QStringLiteral("about.update.automaticDownloads"));
    EXPECT_TRUE(check->isVisible());
    EXPECT_FALSE(view->isVisible());
    EXPECT_TRUE(downloads->isVisible());
    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_EQ(state.scriptedUpdates().checks, 1);
    // Automatic checks off hides the automatic downloads.
    QTest::mouseClick(
        find<AppSwitch>(QStringLiteral("about.update.automaticChecks")), Qt::LeftButton);
    // The switch goes through setAutomaticChecks(), which emits changed(); the card hears that and
    // hides the second switch.
    EXPECT_FALSE(state.scriptedUpdates().state.automaticChecks);
    EXPECT_FALSE(downloads->isVisible());
    // A found update turns the button into View.
    state.scriptedUpdates().state.pending = Pending {QStringLiteral("2.0"), false};
    // The state was written directly, past the setters, so the signal they would send has to be
    // sent by hand.
    emit state.scriptedUpdates().changed();
    EXPECT_FALSE(check->isVisible());
    EXPECT_TRUE(view->isVisible());
}

} // namespace
} // namespace tarnwick

namespace tarnwick {
namespace {

// The licence page shows the text of the entry selected, whichever way it was selected: a screen
// reader's action on the entry (which selects it without moving the current row), the keys, which
// go on from there, or a click.
TEST_F(SettingsPageTest, TheLicenceTextFollowsTheEntrySelectedEveryWay)
{
    // The registry is shared by the whole program, so it is emptied first, leaving only the four
    // entries below, and again at the end.
    LicenseRegistry::reset();
    // Gamma is given before Delta, and Delta has no text, so the test covers both the sorting and
    // the message shown in place of a missing text.
    LicenseRegistry::addCollector([] {
        return std::vector<LicenseEntry> {{{QStringLiteral("Alpha")}, {QStringLiteral("A text")}},
            {{QStringLiteral("Beta")}, {QStringLiteral("B text")}},
            {{QStringLiteral("Gamma")}, {QStringLiteral("C text")}},
            {{QStringLiteral("Delta")}, {}}};
    });
    open(SettingsCategory::about);
    find<QAbstractButton>(QStringLiteral("about.licenses"))->click();
    QListWidget* list = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        return (list = page->findChild<QListWidget*>(QStringLiteral("licenses.packages")))
            && list->isVisible();
    }));
    auto* text = find<QPlainTextEdit>(QStringLiteral("licenses.text"));
    // In the list's order by name: Alpha, Beta, Delta, Gamma.
    const auto shows = [&](const QString& name) {
        // Checks that one entry is selected and that it is also the current one, then returns the
        // text shown for the caller to compare. The two can differ in a QListWidget, and the keys
        // start from the current one.
        const QList<QListWidgetItem*> selected = list->selectedItems();
        EXPECT_EQ(selected.size(), 1);
        EXPECT_EQ(selected.isEmpty() ? QString() : selected.first()->text(), name);
        EXPECT_EQ(list->currentItem() ? list->currentItem()->text() : QString(), name);
        return text->toPlainText();
    };
    EXPECT_EQ(shows("Alpha"), "A text");

    // A screen reader's action on an entry's accessible item.
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(read, nullptr);
    QAccessibleInterface* gamma = nullptr;
    for (int i = 0; i < read->childCount(); ++i)
        if (QAccessibleInterface* item = read->child(i);
            item && item->text(QAccessible::Name) == "Gamma")
            gamma = item;
    ASSERT_NE(gamma, nullptr);
    ASSERT_NE(gamma->actionInterface(), nullptr);
    const QStringList actions = gamma->actionInterface()->actionNames();
    ASSERT_TRUE(actions.contains(QAccessibleActionInterface::toggleAction()))
        << actions.join(", ").toStdString();
    gamma->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(gamma->state().selected);
    EXPECT_EQ(shows("Gamma"), "C text");

    // The keys go on from the entry shown.
    list->setFocus();
    // Up from Gamma gives Delta only if the current row came along with the selection; had it
    // stayed on Alpha, there would be nothing above it.
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(shows("Delta"), "The license text is not installed on this computer.");
    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_EQ(shows("Alpha"), "A text");
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(shows("Gamma"), "C text");
    // A typed letter moves to the next entry that starts with it, by the list view's keyboard
    // search.
    QTest::keyClicks(list, QStringLiteral("b"));
    EXPECT_EQ(shows("Beta"), "B text");

    // A click.
    const QRect delta = list->visualItemRect(list->item(2));
    // visualItemRect() is in the viewport's coordinates, so the click is sent to the viewport and
    // not to the list.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, delta.center());
    EXPECT_EQ(shows("Delta"), "The license text is not installed on this computer.");

    // Closed before the registry is emptied, so no licence dialog outlives the entries it shows.
    for (auto* dialog : page->findChildren<QDialog*>())
        dialog->reject();
    LicenseRegistry::reset();
}

// A plain TEST without the settings fixture: nothing sets the language beforehand, so each case
// sets its own and English is put back at the end.
TEST(ImportEntryDetails, JoinsOnlyThePartsAnEntryHas)
{
    struct Case {
        std::string group;
        std::optional<std::string> jump;
        bool zh;
        QString details;
    };
    // User, host and port are there in each case. An empty group and an absent jump drop out
    // together with their separator, and only the word before the jump is translated: "via
    // bastion" becomes "经过 bastion".
    const Case cases[] = {
        {"", std::nullopt, false, "ops@127.10.0.1:2222"},
        {"prod", std::nullopt, false, "ops@127.10.0.1:2222 · prod"},
        {"prod", "bastion", false, "ops@127.10.0.1:2222 · prod · via bastion"},
        {"", "bastion", true, "ops@127.10.0.1:2222 · 经过 bastion"},
    };
    for (const Case& c : cases) {
        if (c.zh)
            useLocalizations(AppLocalizationsZh());
        else
            useLocalizations(AppLocalizationsEn());
        protocol::ImportEntry entry;
        entry.username = "ops";
        entry.host = "127.10.0.1";
        entry.port = 2222;
        entry.group = c.group;
        entry.jump = c.jump;
        EXPECT_EQ(importEntryDetails(entry), c.details);
    }
    useLocalizations(AppLocalizationsEn());
}

} // namespace
} // namespace tarnwick
