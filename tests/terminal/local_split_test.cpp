// Local terminal tabs split into panes like a server's tabs: the bookkeeping of the tabs and their
// panes, then the whole window with real local shells, each pane a shell of its own.
#include "l10n/localization.h"
#include "shell/app_shell.h"
#include "state/session_registry.h"
#include "support/shell_fixture.h"
#include "terminal/local_terminals.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_pane.h"
#include "terminal/terminal_screen.h"
#include "support/shown_menu_popup.h"
#include "widgets/app_menu_popup.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

using Locals = std::vector<LocalTerminalSession*>;

TEST(LocalTerminalPanes, PanesBelongToTheirTabAndTheTabOutlivesItsOwnPane)
{
    LocalTerminals terminals;
    terminals.startShells = false;
    LocalTerminalSession* one = terminals.open();
    LocalTerminalSession* two = terminals.open();
    one->rename(QStringLiteral("Work"));

    // Only an open tab splits; a pane is not a tab and carries its tab's number and name.
    LocalTerminalSession stranger(9);
    EXPECT_EQ(terminals.splitPane(&stranger, SplitDirection::right), nullptr);
    LocalTerminalSession* right = terminals.splitPane(one, SplitDirection::right);
    ASSERT_TRUE(right);
    LocalTerminalSession* below = terminals.splitPane(one, SplitDirection::down);
    ASSERT_TRUE(below);
    EXPECT_EQ(terminals.sessions(), (Locals {one, two}));
    EXPECT_EQ(terminals.allTerminals(), (Locals {one, right, below, two}));
    EXPECT_EQ(terminals.focusedPane(one), below); // beside the focused pane, and focused
    EXPECT_EQ(terminals.focusedPane(two), two);
    EXPECT_EQ(right->number(), 1);
    EXPECT_EQ(below->title(), QStringLiteral("Work"));
    // The lowest free tab number ignores panes.
    LocalTerminalSession* three = terminals.open();
    EXPECT_EQ(three->number(), 3);
    terminals.close(three);

    // The tab's own pane closes: the focused pane goes on as the tab, in its place.
    QSignalSpy replaced(&terminals, &LocalTerminals::tabReplaced);
    QPointer<LocalTerminalSession> gone(one);
    terminals.focusPane(one, right);
    terminals.closePane(one, one);
    ASSERT_EQ(replaced.count(), 1);
    EXPECT_EQ(replaced[0][1].value<LocalTerminalSession*>(), right);
    EXPECT_EQ(terminals.sessions(), (Locals {right, two}));
    EXPECT_TRUE(gone.isNull() || gone->disposed());
    ASSERT_TRUE(terminals.panesOf(right));
    EXPECT_EQ(terminals.panesOf(right)->panes(), (Locals {right, below}));
    EXPECT_EQ(right->title(), QStringLiteral("Work"));
    EXPECT_EQ(right->number(), 1);

    // Down to one pane the layout goes; the last pane closes the tab.
    terminals.closePane(right, below);
    EXPECT_EQ(terminals.panesOf(right), nullptr);
    EXPECT_TRUE(below->disposed());
    terminals.closePane(right, right);
    EXPECT_EQ(terminals.sessions(), (Locals {two}));

    // Closing a split tab ends every pane of it.
    LocalTerminalSession* side = terminals.splitPane(two, SplitDirection::right);
    terminals.close(two);
    EXPECT_TRUE(side->disposed());
    EXPECT_TRUE(terminals.allTerminals().empty());
    terminals.dispose();
}

class LocalSplitTest : public testing::Test {
protected:
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        // Shells without the account's start-up files, which may be slow.
        LocalTerminals& locals = f.state->sessions().localTerminals();
        locals.homeOf = [this] { return home.path(); };
        locals.environmentOf = [this] {
            return EnvironmentAdditions {{QStringLiteral("HOME"), home.path()}};
        };
        window = new QWidget;
        window->resize(1200, 760);
        shell = new AppShell(*f.state, *f.themes, &f.window, window);
        shell->resize(window->size());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    void TearDown() override
    {
        delete window;
        f.state->sessions().dispose();
        test::settle();
    }

    static QString text(const LocalTerminalSession* session)
    {
        session->terminal().drain();
        return session->terminal().rowsAsText().join(u'\n');
    }

    static void waitReady(const LocalTerminalSession* session)
    {
        ASSERT_TRUE(test::spinUntil(
            [&] {
                TerminalModel& terminal = session->terminal();
                terminal.drain();
                const QString line = terminal.rowsAsText()
                                         .value(terminal.scrollbackRows() + terminal.cursorRow())
                                         .trimmed();
                return line.endsWith(u'$') || line.endsWith(u'#');
            },
            60000))
            << text(session).toStdString();
    }

    void type(const QString& command)
    {
        QTest::keyClicks(window->focusWidget(), command);
        QTest::keyClick(window->focusWidget(), Qt::Key_Return);
    }

    void keys(Qt::Key key)
    {
        QTest::keyClick(window->focusWidget(), key, Qt::ControlModifier | Qt::ShiftModifier);
    }

    test::ShellFixture f;
    QTemporaryDir home;
    QWidget* window = nullptr;
    AppShell* shell = nullptr;
};

TEST_F(LocalSplitTest, SplitPanesAreShellsOfTheirOwnAndTheTabGoesOnWithThem)
{
    LocalTerminals& locals = f.state->sessions().localTerminals();
    shell->openLocalTerminal();
    ASSERT_EQ(locals.sessions().size(), 1u);
    LocalTerminalSession* tab = locals.sessions()[0];
    waitReady(tab);
    TerminalPane* pane = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        for (TerminalPane* p : shell->findChildren<TerminalPane*>())
            if (p->isVisible() && p->localTab() == tab && p->screen())
                pane = p;
        return pane != nullptr;
    }));
    pane->screen()->setFocus();
    ASSERT_TRUE(test::spinUntil([&] { return window->focusWidget() == pane->screenOf(tab); }));

    // Ctrl+Shift+D: a second shell to the right, with the keyboard; still one tab.
    keys(Qt::Key_D);
    const LocalPaneLayout* layout = locals.panesOf(tab);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->count(), 2);
    LocalTerminalSession* right = layout->focused();
    ASSERT_NE(right, tab);
    EXPECT_EQ(locals.sessions(), (Locals {tab}));
    waitReady(right);
    ASSERT_TRUE(test::spinUntil([&] { return pane->screenOf(right) == window->focusWidget(); }));
    EXPECT_LT(pane->screenOf(tab)->x(), pane->screenOf(right)->x());
    type(QStringLiteral("echo right-$((1+1))"));
    ASSERT_TRUE(test::spinUntil([&] { return text(right).contains("right-2"); }, 20000));
    EXPECT_FALSE(text(tab).contains("right-2"));

    // Ctrl+Shift+E below it, then Ctrl+Shift+X closes that one and the keys go back up.
    keys(Qt::Key_E);
    ASSERT_EQ(locals.panesOf(tab)->count(), 3);
    LocalTerminalSession* below = locals.focusedPane(tab);
    EXPECT_EQ(pane->screenOf(below)->x(), pane->screenOf(right)->x());
    EXPECT_GT(pane->screenOf(below)->y(), pane->screenOf(right)->y());
    QPointer<LocalTerminalSession> belowGone(below);
    keys(Qt::Key_X);
    EXPECT_TRUE(belowGone.isNull() || belowGone->disposed());
    EXPECT_EQ(locals.focusedPane(tab), right);
    ASSERT_TRUE(test::spinUntil([&] { return pane->screenOf(right) == window->focusWidget(); }));

    // Ctrl+Shift+Left: the tab's own shell gets the keys.
    keys(Qt::Key_Left);
    EXPECT_EQ(locals.focusedPane(tab), tab);
    ASSERT_EQ(window->focusWidget(), pane->screenOf(tab));
    type(QStringLiteral("echo left-$((2+2))"));
    ASSERT_TRUE(test::spinUntil([&] { return text(tab).contains("left-4"); }, 20000));
    EXPECT_FALSE(text(right).contains("left-4"));

    // Ctrl+Shift+X on the tab's own shell: the tab goes on with the other, under its name.
    tab->rename(QStringLiteral("Work"));
    QPointer<LocalTerminalSession> first(tab);
    keys(Qt::Key_X);
    EXPECT_TRUE(first.isNull() || first->disposed());
    ASSERT_EQ(locals.sessions(), (Locals {right}));
    EXPECT_EQ(locals.panesOf(right), nullptr);
    EXPECT_EQ(right->title(), QStringLiteral("Work"));
    EXPECT_EQ(shell->pages().localSession, right);
    ASSERT_TRUE(test::spinUntil([&] { return pane->localTab() == right; }));
    EXPECT_EQ(pane->screenOf(right)->geometry(), pane->terminalArea());
    EXPECT_TRUE(text(right).contains("right-2"));
    ASSERT_TRUE(test::spinUntil([&] { return window->focusWidget() == pane->screenOf(right); }));
    type(QStringLiteral("echo still-$((3+3))"));
    ASSERT_TRUE(test::spinUntil([&] { return text(right).contains("still-6"); }, 20000));

    // The terminal's menu splits too: "Split down" from the right-click menu.
    QTest::mouseClick(pane->screenOf(right), Qt::RightButton, {}, QPoint(40, 40));
    AppMenuPopup* popup = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (popup = test::shownMenuPopup()) != nullptr; }));
    const auto& entries = popup->entryWidgets();
    const auto down = std::find_if(entries.begin(), entries.end(),
        [](QWidget* w) { return w->objectName() == u"terminal.menu.splitDown"; });
    ASSERT_NE(down, entries.end());
    popup->choose(int(down - entries.begin()));
    ASSERT_TRUE(test::spinUntil([&] { return locals.panesOf(right) != nullptr; }));
    LocalTerminalSession* last = locals.focusedPane(right);
    ASSERT_NE(last, right);
    EXPECT_GT(pane->screenOf(last)->y(), pane->screenOf(right)->y());

    // Closing the tab ends every shell in it.
    shell->closeLocalNow(right);
    EXPECT_TRUE(locals.allTerminals().empty());
    EXPECT_TRUE(last->disposed());
}

} // namespace
