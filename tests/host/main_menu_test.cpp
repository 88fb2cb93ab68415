/*
 * Checks the main menu from outside: each test builds its own MainMenu on a plain QWidget, drives
 * it through setLanguage, added items or triggered actions, and reads back the texts, shortcuts
 * and enabled states of its QActions. Items are looked up by object name, which stays the same in
 * both languages, so one lookup serves before and after a switch. The tests share only the
 * application's name, which the fixture sets before a menu is built. The last two also show and
 * activate their window, because they depend on keyboard focus.
 */
#include "main_menu.h"
#include "menu_localizer.h"
#include "theme/print_qstring.h"
#include "widgets/modal_route.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QKeyEvent>
#include <QWidget>

#include <gtest/gtest.h>

using tarnwick::host::MainMenu;
using tarnwick::host::MenuLocalizer;

namespace {

// Flattens a menu into its texts in order. A separator becomes "--", so one list comparison also
// checks where the separators stand.
QStringList titles(const QList<QAction*>& actions)
{
    QStringList out;
    for (const QAction* a : actions)
        out << (a->isSeparator() ? QStringLiteral("--") : a->text());
    return out;
}

// The menus name the program by the application's name, which a test binary has its own of.
class MainMenuTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The name is process-wide, so the old one is kept here and TearDown puts it back for
        // later tests in the same binary.
        m_name = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName("Tarnwick");
    }
    void TearDown() override { QCoreApplication::setApplicationName(m_name); }

private:
    QString m_name;
};

// The search is recursive, so it also reaches actions nested below the menu bar's direct children.
// A key that matches nothing gives null, and callers dereference the result at once.
QAction* item(const MainMenu& menu, const char* key)
{
    return menu.menuBar()->findChild<QAction*>(QString::fromLatin1(key));
}

} // namespace

TEST_F(MainMenuTest, TitlesSwitchToChineseAndBack)
{
    QWidget window;
    MainMenu menu(&window);
    const QStringList english {"Tarnwick", "Edit", "View", "Window", "Help"};
    ASSERT_EQ(titles(menu.menuBar()->actions()), english);
    EXPECT_EQ(titles(menu.programMenu()->actions()),
        QStringList({"About Tarnwick", "Preferences…", "--", "Quit Tarnwick"}));

    menu.setLanguage("zh");
    EXPECT_EQ(titles(menu.menuBar()->actions()),
        QStringList({"Tarnwick", "编辑", "显示", "窗口", "帮助"}));
    EXPECT_EQ(titles(menu.programMenu()->actions()),
        QStringList({"关于 Tarnwick", "设置…", "--", "退出 Tarnwick"}));
    // A menu's own title follows its item.
    auto* edit = menu.menuBar()->findChild<QMenu*>("menu.edit");
    EXPECT_EQ(edit->title(), "编辑");
    EXPECT_EQ(titles(edit->actions()),
        QStringList({"撤销", "重做", "--", "剪切", "拷贝", "粘贴", "删除", "全选"}));
    EXPECT_EQ(item(menu, "menu.minimize")->text(), "最小化");
    EXPECT_EQ(item(menu, "menu.fullScreen")->text(), "进入全屏幕");

    // Back to English restores every recorded title, even one other code changed meanwhile.
    item(menu, "menu.zoom")->setText("Something else");
    menu.setLanguage("en");
    EXPECT_EQ(titles(menu.menuBar()->actions()), english);
    EXPECT_EQ(item(menu, "menu.zoom")->text(), "Zoom");
    // Read through the pointer fetched while the menu was Chinese, so a switch has to rename the
    // menus in place rather than rebuild them.
    EXPECT_EQ(edit->title(), "Edit");
}

TEST_F(MainMenuTest, OnlyTheExactCodeZhMeansChinese)
{
    QWidget window;
    MainMenu menu(&window);
    for (const char* code : {"zh-Hans", "zh_CN", "ZH", "", "en"}) {
        SCOPED_TRACE(code);
        // Each round starts from Chinese. The menu begins in English, so otherwise a code that
        // setLanguage ignored would pass too.
        menu.setLanguage("zh");
        menu.setLanguage(QString::fromLatin1(code));
        EXPECT_EQ(item(menu, "menu.about")->text(), "About Tarnwick");
        // The code is reported as given, not reduced to the language shown: after "zh_CN" the
        // titles are English but language() still says "zh_CN".
        EXPECT_EQ(menu.localizer().language(), QString::fromLatin1(code));
    }
}

TEST_F(MainMenuTest, ItemsAddedLaterAreRecordedWhenFirstWalked)
{
    QWidget window;
    MainMenu menu(&window);
    menu.setLanguage("zh");

    // Added by other code after the walk: its own title until the next walk, and a title the
    // table does not know stays English in Chinese.
    auto* custom = menu.programMenu()->addAction("Reload Profiles");
    auto* copy = menu.programMenu()->addAction("Copy");
    EXPECT_EQ(copy->text(), "Copy");
    // The language is already "zh", yet this call must walk the menus again; returning early on an
    // unchanged code would leave the new item as "Copy".
    menu.setLanguage("zh");
    EXPECT_EQ(copy->text(), "拷贝");
    EXPECT_EQ(custom->text(), "Reload Profiles");

    // Separators are neither recorded nor renamed.
    for (QAction* a : menu.programMenu()->actions()) {
        if (a->isSeparator()) {
            EXPECT_TRUE(a->text().isEmpty());
            // An unset dynamic property reads as an invalid QVariant, which tells "never recorded"
            // from a recorded empty title.
            EXPECT_FALSE(a->property("tarnwickRecordedTitle").isValid());
        }
    }
}

TEST_F(MainMenuTest, CheckForUpdatesIsInsertedOnceAfterTheFirstItemInTheLanguageInForce)
{
    QWidget window;
    MainMenu menu(&window);
    menu.setLanguage("zh");
    int checks = 0;
    menu.addCheckForUpdatesItem([&] { ++checks; });
    // The step of 100 tells the outcomes apart after one trigger: 1 means only the first callback
    // is wired, 100 that the second replaced it, 101 that both run.
    menu.addCheckForUpdatesItem([&] { checks += 100; });
    EXPECT_EQ(titles(menu.programMenu()->actions()),
        QStringList({"关于 Tarnwick", "检查更新…", "设置…", "--", "退出 Tarnwick"}));
    item(menu, "menu.checkForUpdates")->trigger();
    EXPECT_EQ(checks, 1);
    menu.setLanguage("en");
    // The item was inserted under its Chinese title, so its English one must have been recorded as
    // well.
    EXPECT_EQ(item(menu, "menu.checkForUpdates")->text(), "Check for Updates…");
}

TEST_F(MainMenuTest, PreferencesStaysWiredAcrossLanguagesOnCtrlComma)
{
    QWidget window;
    MainMenu menu(&window);
    int opened = 0;
    menu.onOpenSettings = [&] { ++opened; };
    QAction* settings = item(menu, "menu.settings");
    EXPECT_EQ(settings->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    menu.setLanguage("zh");
    menu.setLanguage("en");
    // Two switches came before this single trigger; had either wired the action again, the count
    // would exceed 1.
    settings->trigger();
    EXPECT_EQ(opened, 1);
}

// A route with a text area, as the file editor is.
class EditorRoute final : public tarnwick::ModalRoute {
public:
    explicit EditorRoute(QWidget* context)
        : ModalRoute(context)
        , text(new QPlainTextEdit(this))
    {
        setInitialFocus(text);
    }
    QPlainTextEdit* text;

protected:
    void placeContent(const QRect& area) override
    {
        // Leaves a margin of 40 on every side: an area of 600 by 400 gives a text area of 520 by
        // 320. boxRect() reads this geometry back, so it is right only once the content is placed.
        text->setGeometry(area.adjusted(40, 40, -40, -40));
    }
    [[nodiscard]] QRect boxRect() const override { return text->geometry(); }
};

TEST_F(MainMenuTest, QuittingStaysWithinReachWhileARouteHoldsTheKeyboard)
{
    QWidget window;
    window.resize(600, 400);
    MainMenu menu(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    auto* route = new EditorRoute(&window);
    route->open();
    ASSERT_TRUE(route->text->hasFocus());

    // A route takes a shortcut's key for itself by accepting its override: the window's
    // shortcuts stay held back, but the menu's Quit goes through to the window.
    const auto heldBack = [&](QKeyCombination keys) {
        QKeyEvent event(QEvent::ShortcutOverride, keys.key(), keys.keyboardModifiers());
        // A new key event starts out accepted, so without this every key would look held back.
        event.ignore();
        // Qt offers an unaccepted key event to the parent widgets in turn, so the route gets its
        // say after the text area.
        QApplication::sendEvent(route->text, &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(heldBack(Qt::CTRL | Qt::Key_Comma));
    EXPECT_FALSE(heldBack(item(menu, "menu.quit")->shortcut()[0]));
    EXPECT_EQ(item(menu, "menu.quit")->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Q));
    delete route;
}

TEST_F(MainMenuTest, EditCommandsActOnTheFocusedField)
{
    QWidget window;
    auto* field = new QLineEdit("hello world", &window);
    MainMenu menu(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());

    auto* edit = menu.menuBar()->findChild<QMenu*>("menu.edit");
    // Emitted by hand in place of opening the menu, since the items' enabled states are brought up
    // to date on this signal. It is repeated after the selection changes, because triggering a
    // disabled action does nothing.
    emit edit->aboutToShow();
    EXPECT_FALSE(item(menu, "menu.edit.del")->isEnabled()); // nothing selected
    item(menu, "menu.edit.selectAll")->trigger();
    emit edit->aboutToShow();
    EXPECT_TRUE(item(menu, "menu.edit.del")->isEnabled());
    item(menu, "menu.edit.del")->trigger();
    EXPECT_EQ(field->text(), "");
    // The selection was deleted as one edit, so a single undo restores the whole text.
    item(menu, "menu.edit.undo")->trigger();
    EXPECT_EQ(field->text(), "hello world");
}
