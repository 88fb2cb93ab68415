// The theme controller over an in-memory settings store, and the theme-file dialogs.
#include "theme/print_qstring.h"
#include "l10n/localization.h"
#include "support/memory_settings_store.h"
#include "support/run_task.h"
#include "theme/theme_controller.h"
#include "widgets/theme_files.h"

#include <QApplication>
#include <QFileDialog>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::MemorySettingsStore;
using test::run;

// Runs ThemeController against a settings store kept in memory, so the tests can seed raw stored
// strings before load() and inspect exactly what the setters write. The fixture gives each test
// its own store and controller; stored values reach the controller only when a test calls load().
// Tests that need a refusing store or a second controller build their own. The last group opens
// the real file dialogs, starting the coroutine first and then answering the dialog while the
// event loop spins.
class ThemeControllerTest : public ::testing::Test {
protected:
    // The localization is global and some tests switch it to Chinese, so each test starts by
    // putting English back.
    void SetUp() override { useLocalizations(AppLocalizationsEn()); }

    // Must stay declared before the controller, whose initializer uses it: members are initialized
    // in the order of their declaration.
    std::shared_ptr<MemorySettingsStore> store = std::make_shared<MemorySettingsStore>();
    ThemeController controller {store};
};

AppThemeSpec userTheme(const QString& id, const QString& name, Brightness brightness)
{
    // Starts from a built-in theme so that every colour is filled in. The built-in mark has to be
    // cleared, because deleteTheme() leaves built-in themes alone.
    return builtInTheme(brightness)
        .copyWith(AppThemeSpec::Changes().withId(id).withName(name).withBuiltIn(false));
}

TEST_F(ThemeControllerTest, FreshProfileLoadsTheDefaults)
{
    // A key that is not the controller's own must not disturb loading.
    store->values[QStringLiteral("unrelated")] = QStringLiteral("1");
    QSignalSpy spy(&controller, &ThemeController::changed);
    run(controller.load());
    // Loading notifies exactly once, even when every value is still the default.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(controller.mode(), AppearanceMode::system);
    EXPECT_EQ(controller.language(), AppLanguage::system);
    EXPECT_EQ(controller.terminalFont(), TerminalFont {});
    EXPECT_EQ(controller.terminalFont().size, 13);
    EXPECT_EQ(controller.cursorShape(), TerminalCursorShape::block);
    EXPECT_TRUE(controller.cursorBlink());
    EXPECT_EQ(controller.selectedLight(), builtInLight());
    EXPECT_EQ(controller.selectedDark(), builtInDark());
    EXPECT_TRUE(controller.userThemes().empty());
}

TEST_F(ThemeControllerTest, StoredValuesLoad)
{
    // Each case stores a single key, loads it and checks the one setting it affects.
    struct Case {
        const char* key;
        const char* value;
        std::function<void(const ThemeController&)> check;
    };
    // Names match exactly, so "Dark" counts as unknown, and unknown names give the default. Font
    // sizes are trimmed and limited (30 becomes 24), and text that is not a usable number, "nan"
    // included, gives 13. Only "false" turns blinking off, so "0" leaves it on. A theme id without
    // a stored theme falls back to the built-in one.
    const Case cases[] = {
        {"appearance.mode", "dark", [](auto& c) { EXPECT_EQ(c.mode(), AppearanceMode::dark); }},
        {"appearance.mode", "Dark", [](auto& c) { EXPECT_EQ(c.mode(), AppearanceMode::system); }},
        {"appearance.language", "zh", [](auto& c) { EXPECT_EQ(c.language(), AppLanguage::zh); }},
        {"appearance.language", "fr",
            [](auto& c) { EXPECT_EQ(c.language(), AppLanguage::system); }},
        {"terminal.fontSize", "30", [](auto& c) { EXPECT_EQ(c.terminalFont().size, 24); }},
        {"terminal.fontSize", "abc", [](auto& c) { EXPECT_EQ(c.terminalFont().size, 13); }},
        {"terminal.fontSize", " 14.5 ", [](auto& c) { EXPECT_EQ(c.terminalFont().size, 14.5); }},
        {"terminal.fontSize", "nan", [](auto& c) { EXPECT_EQ(c.terminalFont().size, 13); }},
        {"terminal.fontFamily", "  Fira Code ",
            [](auto& c) { EXPECT_EQ(c.terminalFont().family, QStringLiteral("Fira Code")); }},
        {"terminal.cursorShape", "bar",
            [](auto& c) { EXPECT_EQ(c.cursorShape(), TerminalCursorShape::bar); }},
        {"terminal.cursorShape", "beam",
            [](auto& c) { EXPECT_EQ(c.cursorShape(), TerminalCursorShape::block); }},
        {"terminal.cursorBlink", "false", [](auto& c) { EXPECT_FALSE(c.cursorBlink()); }},
        {"terminal.cursorBlink", "0", [](auto& c) { EXPECT_TRUE(c.cursorBlink()); }},
        {"appearance.darkTheme", "u-gone",
            [](auto& c) { EXPECT_EQ(c.selectedDark(), builtInDark()); }},
    };
    for (const Case& c : cases) {
        // The store is shared by all cases, so the key of the previous case has to go.
        store->values.clear();
        store->values[QString::fromLatin1(c.key)] = QString::fromLatin1(c.value);
        // A new controller for each case, so that no value loaded earlier can pass for this one.
        ThemeController fresh(store);
        run(fresh.load());
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        c.check(fresh);
    }
}

TEST_F(ThemeControllerTest, SettersWriteOnlyWhatDiffersFromTheDefault)
{
    // A reference to the live map, so each check sees the latest write.
    const auto& v = store->values;
    run(controller.setTerminalFont(TerminalFont {QString(), 14}));
    // Sizes are stored with one decimal, even whole ones. The empty family is the default and gets
    // no key.
    EXPECT_EQ(v.at(QStringLiteral("terminal.fontSize")), QStringLiteral("14.0"));
    EXPECT_FALSE(v.contains(QStringLiteral("terminal.fontFamily")));
    run(controller.setTerminalFont(TerminalFont {QStringLiteral("Hack"), 13.5}));
    EXPECT_EQ(v.at(QStringLiteral("terminal.fontSize")), QStringLiteral("13.5"));
    EXPECT_EQ(v.at(QStringLiteral("terminal.fontFamily")), QStringLiteral("Hack"));
    // Going back to the default removes the keys rather than storing the default, so an absent key
    // and a default value mean the same.
    run(controller.setTerminalFont(TerminalFont {QString(), 13}));
    EXPECT_FALSE(v.contains(QStringLiteral("terminal.fontSize")));
    EXPECT_FALSE(v.contains(QStringLiteral("terminal.fontFamily")));

    run(controller.setCursorShape(TerminalCursorShape::underline));
    EXPECT_EQ(v.at(QStringLiteral("terminal.cursorShape")), QStringLiteral("underline"));
    run(controller.setCursorShape(TerminalCursorShape::block));
    EXPECT_FALSE(v.contains(QStringLiteral("terminal.cursorShape")));
    run(controller.setCursorBlink(false));
    EXPECT_EQ(v.at(QStringLiteral("terminal.cursorBlink")), QStringLiteral("false"));
    run(controller.setCursorBlink(true));
    EXPECT_FALSE(v.contains(QStringLiteral("terminal.cursorBlink")));

    // Mode and language follow another rule: the choice is stored even when it is the default,
    // here "system" on a controller that already has it.
    run(controller.setMode(AppearanceMode::system));
    EXPECT_EQ(v.at(QStringLiteral("appearance.mode")), QStringLiteral("system"));
    run(controller.setLanguage(AppLanguage::en));
    EXPECT_EQ(v.at(QStringLiteral("appearance.language")), QStringLiteral("en"));

    // Everything written reads back the same.
    ThemeController reloaded(store);
    // Written after the second controller was made, so that controller can only know these values
    // through load().
    run(controller.setTerminalFont(TerminalFont {QStringLiteral("Hack"), 20}));
    run(reloaded.load());
    EXPECT_EQ(reloaded.terminalFont(), controller.terminalFont());
    EXPECT_EQ(reloaded.language(), AppLanguage::en);
}

TEST_F(ThemeControllerTest, UnchangedValuesNeitherNotifyNorWrite)
{
    QSignalSpy spy(&controller, &ThemeController::changed);
    // The controller already holds these defaults, so each setter has nothing to do. setMode() is
    // not among them, since it stores the default too.
    run(controller.setTerminalFont(TerminalFont {}));
    run(controller.setCursorBlink(true));
    run(controller.setCursorShape(TerminalCursorShape::block));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(store->values.empty());
}

TEST_F(ThemeControllerTest, NotifiesBeforeWriting)
{
    // Starts as true, so the test also fails when no notification arrives.
    bool storedWhenNotified = true;
    // The slot runs inside setMode() and looks at the store at that moment; the key must not be
    // there yet.
    QObject::connect(&controller, &ThemeController::changed, &controller,
        [&] { storedWhenNotified = store->values.contains(QStringLiteral("appearance.mode")); });
    run(controller.setMode(AppearanceMode::dark));
    EXPECT_FALSE(storedWhenNotified);
}

TEST_F(ThemeControllerTest, SelectingADarkThemeChangesOnlyTheDarkChoice)
{
    const auto mine = userTheme(QStringLiteral("u1"), QStringLiteral("Night"), Brightness::dark);
    run(controller.save(mine));
    // Removes what save() wrote, so that the single entry counted below comes from select(). The
    // controller keeps its own list of themes and still finds this one.
    store->values.clear();
    run(controller.select(mine));
    EXPECT_EQ(store->values.size(), 1u);
    EXPECT_EQ(store->values.at(QStringLiteral("appearance.darkTheme")), QStringLiteral("u1"));
    EXPECT_EQ(controller.selectedDark(), mine);
    EXPECT_EQ(controller.selectedLight(), builtInLight());

    // Deleting the chosen theme keeps its id; the lookup falls back to the built-in one.
    run(controller.deleteTheme(mine));
    EXPECT_FALSE(store->values.contains(QStringLiteral("theme.user.u1")));
    // The choice and the theme are separate: the id stays although no theme answers to it, and
    // selectedDark() covers the gap.
    EXPECT_EQ(controller.darkThemeId(), QStringLiteral("u1"));
    EXPECT_EQ(controller.selectedDark(), builtInDark());
}

TEST_F(ThemeControllerTest, DuplicateSaveAndOrder)
{
    // duplicate() only builds a copy with a new id and name. Nothing is stored until save() is
    // called, which the empty store below confirms.
    const auto copy = controller.duplicate(builtInLight());
    EXPECT_EQ(copy.name(), QStringLiteral("Tarnwick Light copy"));
    EXPECT_TRUE(copy.id().startsWith(u'u'));
    EXPECT_FALSE(copy.builtIn());
    EXPECT_TRUE(store->values.empty());
    run(controller.save(copy));
    run(controller.save(
        userTheme(QStringLiteral("u2"), QStringLiteral("Alpha"), Brightness::light)));
    run(controller.save(userTheme(QStringLiteral("u3"), QStringLiteral("Zed"), Brightness::dark)));
    const auto light = controller.themesFor(Brightness::light);
    // The built-in theme comes first and the user's follow by name, so "Alpha" precedes "Tarnwick
    // Light copy". "Zed" is dark and does not appear. The size is asserted because the next lines
    // index the list.
    ASSERT_EQ(light.size(), 3u);
    EXPECT_EQ(light[0], builtInLight());
    EXPECT_EQ(light[1].name(), QStringLiteral("Alpha"));
    EXPECT_EQ(light[2].id(), copy.id());
    // A user theme is stored as its JSON text under a key that ends in its id.
    EXPECT_EQ(store->values.at(QStringLiteral("theme.user.") + copy.id()), copy.toJson());

    // Saving again under the same id replaces the theme and re-sorts.
    run(controller.save(copy.copyWith(AppThemeSpec::Changes().withName(QStringLiteral("AAA")))));
    // The new name moves the theme ahead of "Alpha", from index 2 to index 1.
    EXPECT_EQ(controller.themesFor(Brightness::light)[1].name(), QStringLiteral("AAA"));
    // Still three, dark "Zed" included: the second save replaced an entry and added none.
    EXPECT_EQ(controller.userThemes().size(), 3u);

    // Both the built-in name and the suffix are taken in the language in force at the time of the
    // call.
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(controller.duplicate(builtInDark()).name(), QStringLiteral("Tarnwick 深色 副本"));
}

TEST(AppearanceModeNames, StoredLabelledAndDiagnosticForms)
{
    // The diagnostic form and the stored names do not depend on the language; only the label does,
    // so only the label is checked under two localizations.
    EXPECT_EQ(toDebugString(AppearanceMode::system), QStringLiteral("AppearanceMode.system"));
    EXPECT_EQ(appearanceModeFromName(QStringLiteral("dark")), AppearanceMode::dark);
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(appearanceModeLabel(AppearanceMode::system), QStringLiteral("跟随系统"));
    useLocalizations(AppLocalizationsEn());
    EXPECT_EQ(appearanceModeLabel(AppearanceMode::light), QStringLiteral("Light"));
    EXPECT_EQ(cursorShapeName(TerminalCursorShape::underline), QStringLiteral("underline"));
}

TEST_F(ThemeControllerTest, IdsOfTheSameMicrosecondDiffer)
{
    // A frozen clock forces the case in which two ids are asked for within one microsecond.
    controller.setClock([] { return qint64(1'700'000'000'000'000); });
    const QString a = controller.newThemeId();
    const QString b = controller.newThemeId();
    EXPECT_NE(a, b);
    // An id is "u", the time in base 36 and a counter. The time parts are equal here, so the
    // counter, 0 and then 1, is all that keeps the ids apart.
    EXPECT_EQ(a, QStringLiteral("u") + QString::number(qint64(1'700'000'000'000'000), 36) + u'0');
    EXPECT_EQ(b, QStringLiteral("u") + QString::number(qint64(1'700'000'000'000'000), 36) + u'1');
}

TEST_F(ThemeControllerTest, BuiltInThemesCannotBeDeleted)
{
    QSignalSpy spy(&controller, &ThemeController::changed);
    run(controller.deleteTheme(builtInDark()));
    // The call is ignored silently: no exception and no notification.
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(controller.themesFor(Brightness::dark).size(), 1u);
}

TEST_F(ThemeControllerTest, Import)
{
    // EXPECT_THROW checks only the type, so the inner try looks at the message first.
    EXPECT_THROW(
        {
            try {
                run(controller.importTheme(QStringLiteral("{nope")));
            } catch (const ThemeFormatException& e) {
                EXPECT_EQ(e.message(), QStringLiteral("Not a valid JSON file"));
                // Passes the exception on; without this EXPECT_THROW would see none and fail.
                throw;
            }
        },
        ThemeFormatException);
    // A rejected file leaves no trace in the store or in the list.
    EXPECT_TRUE(store->values.empty());
    EXPECT_TRUE(controller.userThemes().empty());

    const QString file
        = userTheme(QStringLiteral("x"), QStringLiteral("Sea"), Brightness::light).toJson();
    // The same text is imported twice. Each import receives an id of its own, whatever id the file
    // carries, so the second does not replace the first.
    const auto a = run(controller.importTheme(file));
    const auto b = run(controller.importTheme(file));
    EXPECT_NE(a.id(), b.id());
    EXPECT_EQ(controller.userThemes().size(), 2u);
    EXPECT_EQ(store->values.size(), 2u);
}

TEST_F(ThemeControllerTest, DamagedStoredThemeIsSkipped)
{
    // The id comes from the key, not from the JSON: this theme loads as "ua" although its text
    // says "ignored".
    store->values[QStringLiteral("theme.user.ua")]
        = userTheme(QStringLiteral("ignored"), QStringLiteral("B"), Brightness::dark).toJson();
    store->values[QStringLiteral("theme.user.ub")] = QStringLiteral("{damaged");
    store->values[QStringLiteral("theme.user.uc")]
        = userTheme(QStringLiteral("ignored"), QStringLiteral("A"), Brightness::light).toJson();
    run(controller.load());
    // One damaged entry does not stop the others from loading. The list is sorted by name across
    // light and dark, so "A" (uc) comes before "B" (ua).
    ASSERT_EQ(controller.userThemes().size(), 2u);
    EXPECT_EQ(controller.userThemes()[0].id(), QStringLiteral("uc"));
    EXPECT_EQ(controller.userThemes()[1].id(), QStringLiteral("ua"));
    // The unreadable entry is skipped but not deleted, so its text is not lost.
    EXPECT_TRUE(store->values.contains(QStringLiteral("theme.user.ub")));
}

TEST_F(ThemeControllerTest, PreviewAndEffectiveThemes)
{
    const auto draft = userTheme(QStringLiteral("u5"), QStringLiteral("Draft"), Brightness::dark);
    // In system mode the argument decides between the light and the dark theme. A fixed mode
    // ignores it, as the check after setMode(light) shows.
    EXPECT_EQ(controller.activeTheme(false), builtInLight());
    EXPECT_EQ(controller.activeTheme(true), builtInDark());
    run(controller.setMode(AppearanceMode::light));
    EXPECT_EQ(controller.activeTheme(true), builtInLight());
    // Drops the mode just written, so that the empty store below speaks for preview() alone.
    store->values.clear();
    controller.preview(draft);
    // A preview takes the place of both themes, whatever its own brightness: this draft is dark
    // and still stands in for the light theme. It needs no saving first.
    EXPECT_EQ(controller.effectiveLight(), draft);
    EXPECT_EQ(controller.effectiveDark(), draft);
    EXPECT_EQ(controller.activeTheme(false), draft);
    EXPECT_TRUE(store->values.empty());
    // An empty optional ends the preview and brings the chosen themes back.
    controller.preview(std::nullopt);
    EXPECT_EQ(controller.effectiveDark(), builtInDark());
}

// A store that reads as empty and refuses every write, so that the failure path of each setter can
// be reached.
class FailingStore final : public CoreSettingsStore {
public:
    QCoro::Task<std::optional<QString>> get(QString) override { co_return std::nullopt; }
    QCoro::Task<void> set(QString, std::optional<QString>) override
    {
        throw std::runtime_error("store is gone");
        // Never reached, but it makes this function a coroutine. The exception is then kept in the
        // task and thrown when the task is awaited; without this line it would be thrown by the
        // call itself.
        co_return;
    }
    QCoro::Task<Entries> list(QString) override { co_return Entries {}; }
};

// A change the store refuses is shown at once and its failure reaches the caller. How the
// program looks stays as changed for the run; a theme of the user's goes back to what is stored
// and notifies again.
TEST(ThemeControllerStore, AFailedWriteReachesTheCallerAndOnlyASavedThemeGoesBack)
{
    const auto theme = userTheme(QStringLiteral("u7"), QStringLiteral("Mine"), Brightness::dark);
    // The predicate is used twice: during a notification, to see that the change was applied, and
    // after the failure, to see whether it lasted.
    struct Case {
        const char* what;
        std::function<QCoro::Task<void>(ThemeController&)> change;
        std::function<bool(const ThemeController&)> changed;
        // True for settings that keep the new value after a failed write, false for those that are
        // rolled back.
        bool stays;
    };
    const std::vector<Case> cases {
        {"mode", [](ThemeController& c) { return c.setMode(AppearanceMode::dark); },
            [](const ThemeController& c) { return c.mode() != AppearanceMode::system; }, true},
        {"language", [](ThemeController& c) { return c.setLanguage(AppLanguage::zh); },
            [](const ThemeController& c) { return c.language() != AppLanguage::system; }, true},
        {"cursor", [](ThemeController& c) { return c.setCursorBlink(false); },
            [](const ThemeController& c) { return !c.cursorBlink(); }, true},
        {"font",
            [](ThemeController& c) {
                // The empty optional keeps the family, so only the size changes.
                return c.setTerminalFont(TerminalFont {}.copyWith(std::nullopt, 20.0));
            },
            [](const ThemeController& c) { return c.terminalFont() != TerminalFont {}; }, true},
        {"cursor shape",
            [](ThemeController& c) { return c.setCursorShape(TerminalCursorShape::bar); },
            [](const ThemeController& c) { return c.cursorShape() != TerminalCursorShape::block; },
            true},
        {"chosen theme", [theme](ThemeController& c) { return c.select(theme); },
            [](const ThemeController& c) { return c.darkThemeId() == "u7"; }, true},
        {"new theme", [theme](ThemeController& c) { return c.save(theme); },
            [](const ThemeController& c) { return c.themesFor(Brightness::dark).size() != 1; },
            false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Never loaded, so it starts from the defaults that the predicates compare against.
        ThemeController controller(std::make_shared<FailingStore>());
        bool shown = false;
        // Combined with "or" because a rollback notifies a second time: after the failed save the
        // predicate is false again and would otherwise wipe out the earlier true.
        QObject::connect(&controller, &ThemeController::changed, &controller,
            [&] { shown = shown || c.changed(controller); });
        // The exception has to pass through the setter's task to the caller and must not be
        // swallowed on the way.
        EXPECT_THROW(run(c.change(controller)), std::runtime_error);
        EXPECT_TRUE(shown) << "applied at once";
        // For the new theme the dark list grows from 1 to 2 and is back at 1 here; the other cases
        // keep the changed value.
        EXPECT_EQ(c.changed(controller), c.stays);
    }
}

// Waits for the theme-file dialog to show and answers it.
QFileDialog* waitForDialog()
{
    // Stays null when no dialog appears before spinUntil gives up, so callers must check the
    // result.
    QFileDialog* found = nullptr;
    test::spinUntil([&] {
        // A dialog is a window even when it has a parent, so it is found among the top-level
        // widgets either way. Only a visible one counts.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                found = d;
        return found != nullptr;
    });
    return found;
}

TEST(ThemeFiles, CancellingReturnsNothingAndWritesNothing)
{
    useLocalizations(AppLocalizationsEn());
    // The outer optional tells whether the coroutine has finished, the inner one whether a file
    // was picked. A cancelled dialog therefore gives a filled outer and an empty inner value.
    std::optional<std::optional<QString>> picked;
    // The lambda has to be a named variable. The coroutine reaches its captures through the lambda
    // object, which must still exist when it resumes after the dialog.
    auto pick = [&]() -> QCoro::Task<void> { picked = co_await pickThemeFile(); };
    // A QCoro task starts running at once and goes on until it waits for the dialog, which is then
    // ready to be found and answered.
    auto task = pick();
    QFileDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Import"));
    EXPECT_EQ(dialog->nameFilters(), QStringList {QStringLiteral("Theme files (*.json)")});
    dialog->reject();
    // The coroutine may resume only when events are processed, so the test spins first. Asserted
    // because the next line looks inside the optional.
    ASSERT_TRUE(test::spinUntil([&] { return picked.has_value(); }));
    EXPECT_FALSE(picked->has_value());

    QTemporaryDir dir;
    std::optional<bool> saved;
    auto save = [&]() -> QCoro::Task<void> {
        saved = co_await saveThemeFile(QStringLiteral("Mine.json"), QStringLiteral("{}"));
    };
    auto saveTask = save();
    dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    // Points the dialog at the empty directory, where a file written in spite of the cancel would
    // show up.
    dialog->setDirectory(dir.path());
    dialog->reject();
    ASSERT_TRUE(test::spinUntil([&] { return saved.has_value(); }));
    EXPECT_FALSE(*saved);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST(ThemeFiles, ADialogClosedWithItsWindowCountsAsCancelled)
{
    {
        std::optional<std::optional<QString>> picked;
        auto pick = [&]() -> QCoro::Task<void> { picked = co_await pickThemeFile(); };
        auto task = pick();
        QFileDialog* dialog = waitForDialog();
        ASSERT_NE(dialog, nullptr);
        // The dialog goes away without being accepted or rejected, so the waiting coroutine has to
        // notice the destruction itself, or it would never resume.
        delete dialog;
        ASSERT_TRUE(test::spinUntil([&] { return picked.has_value(); }));
        EXPECT_FALSE(picked->has_value());
    }
    // The window the dialog belongs to goes away and takes the dialog along.
    auto* window = new QWidget;
    window->show();
    // The dialog takes the active window as its parent. That is asserted below, since the case
    // proves nothing if the dialog is not a child of this window.
    QApplication::setActiveWindow(window);
    std::optional<bool> saved;
    auto save = [&]() -> QCoro::Task<void> {
        saved = co_await saveThemeFile(QStringLiteral("Mine.json"), QStringLiteral("{}"));
    };
    auto task = save();
    QFileDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->parentWidget(), window);
    // Deleting a widget deletes its children, the dialog included. Neither pointer may be used
    // after this line.
    delete window;
    ASSERT_TRUE(test::spinUntil([&] { return saved.has_value(); }));
    EXPECT_FALSE(*saved);
}

TEST(ThemeFiles, SavingWritesUtf8WithoutBom)
{
    QTemporaryDir dir;
    std::optional<bool> saved;
    // The Chinese character takes three bytes in UTF-8, so writing in another encoding would
    // change the file.
    const QString text = QStringLiteral("{\"name\": \"海\"}");
    auto save = [&]() -> QCoro::Task<void> {
        saved = co_await saveThemeFile(QStringLiteral("Sea.json"), text);
    };
    auto task = save();
    QFileDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(dir.path());
    dialog->selectFile(dir.filePath(QStringLiteral("Sea.json")));
    // accept() is protected in QFileDialog, so it is called by name through the meta-object
    // system.
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(test::spinUntil([&] { return saved.has_value(); }));
    EXPECT_TRUE(*saved);
    QFile file(dir.filePath(QStringLiteral("Sea.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compares raw bytes. toUtf8() adds no byte order mark, so a mark in the file would make the
    // two differ.
    EXPECT_EQ(file.readAll(), text.toUtf8());
}

} // namespace
} // namespace tarnwick
