// The session tab strip over a real profile: tabs by their keys, the tab menus acting on the
// open sessions, the all-tabs list, scrolling with many tabs, the keyboard, and the server
// picker's matching and keys.
#include "l10n/localization.h"
#include "shell/app_shell.h"
#include "servers/server_picker.h"
#include "shell/session_tab_views.h"
#include "shell/session_tabs.h"
#include "state/session_registry.h"
#include "support/shell_fixture.h"
#include "terminal/terminal_session.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu_popup.h"
#include "widgets/kit_accessibility.h"
#include "widgets/kit_theme.h"
#include "widgets/status_dot.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;
using protocol::Server;

namespace {

using Entries = SessionTabs::Entries;

// The labels of a menu, a divider as "-".
QStringList labelsOf(const Entries& entries)
{
    QStringList labels;
    for (const auto& entry : entries) {
        // std::get_if gives null when the entry holds another alternative, so whatever is not an
        // action item counts as a divider. One comparison of the resulting list then checks
        // labels, order and dividers together.
        if (const auto* item = std::get_if<AppMenuItem<SessionTabs::Action>>(&entry))
            labels << item->label;
        else
            labels << QStringLiteral("-");
    }
    return labels;
}

// Looks an entry up by its key, so a test does not depend on its position or its translated label.
// The result refers into entries. With a menu built in the same expression, as in
// itemOf(strip.sessionMenu(a, 1), key).value(), the temporary lives to the end of that statement,
// so use the item there and do not keep the reference.
const AppMenuItem<SessionTabs::Action>& itemOf(const Entries& entries, const QString& key)
{
    for (const auto& entry : entries)
        if (const auto* item = std::get_if<AppMenuItem<SessionTabs::Action>>(&entry))
            if (item->key == key)
                return *item;
    // There is no item to refer to, so a missing key throws. gtest reports the exception as a
    // failure of the running test, with the key in its message.
    throw std::runtime_error("no entry " + key.toStdString());
}

// The strip's callbacks do not act here: each writes a line to log, and tests compare the whole
// list, so an extra call fails as surely as a missing one. The usual order is open() for the
// sessions, make() for the strip, then clicks, keys or menu values. Sessions and servers are real
// ones from the shell fixture.
class SessionTabsTest : public testing::Test {
protected:
    // Runs once before the first test of the suite, so the variable is set before a fixture object
    // or a widget of these tests exists.
    static void SetUpTestSuite() { qputenv("TARNWICK_NO_ANIMATIONS", "1"); }

    void SetUp() override
    {
        // The tests compare literal English labels, and one of them switches to Chinese, so the
        // language is set at both ends of a test.
        useLocalizations(AppLocalizationsEn());
        // A closed loopback port: connection attempts end at once, and the tests set the
        // statuses they need.
        QTcpServer probe;
        // listen() without a port lets the system choose a free one. Its number is noted while the
        // socket is still open, since it is gone after close(). If listening fails, the fatal
        // assertion in SetUp keeps the test body from running.
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        const quint16 closed = probe.serverPort();
        probe.close();
        web = f.addServer("web-01", "127.0.0.1", closed);
        db = f.addServer("db", "127.0.0.1", closed);
    }
    void TearDown() override
    {
        // The strip is a child of window but also owned by a unique_ptr. Deleting it first takes
        // it out of the parent's children; the other way round the window would delete it and the
        // unique_ptr would delete it again.
        tabs.reset();
        window.reset();
        useLocalizations(AppLocalizationsEn());
    }

    // Opens a session and only notes the status it should have. The status is applied in make(),
    // after the real connection attempt has ended, so a test must call make() after open() to see
    // it.
    TerminalSession* open(const Server& server, SessionStatus status = SessionStatus::connected)
    {
        TerminalSession* session = f.state->sessions().openSession(server, {});
        wanted.emplace_back(session, status);
        return session;
    }

    // The key doubles as the title, so labels and tooltips can be checked against it. The optional
    // rename and newLocal callbacks stay unset; a test that needs their menu entries adds them
    // itself. The lambdas copy key because they outlive this call.
    PageTab page(const QString& key, bool selected = false)
    {
        PageTab tab;
        tab.key = key;
        tab.icon = AppIcons::settings;
        tab.title = key;
        tab.selected = selected;
        tab.select = [this, key] { log << "select " + key; };
        tab.close = [this, key] { log << "close " + key; };
        return tab;
    }

    SessionTabsInputs inputs(std::vector<PageTab> pages = {}, TerminalSession* current = nullptr)
    {
        SessionTabsInputs in;
        in.pageTabs = std::move(pages);
        in.current = current;
        // Names a session by its place in the registry's order, counted from 1 when the callback
        // runs: the second session logs as "show 2". That matches the number in its key, "tab-2".
        // The lambda is copied into the callbacks below because this local one ends with the
        // function.
        auto name = [this](TerminalSession* s) {
            const auto& order = f.state->sessions().sessionOrder();
            return QString::number(std::find(order.begin(), order.end(), s) - order.begin() + 1);
        };
        in.onShowTab = [this, name](TerminalSession* s) { log << "show " + name(s); };
        in.onCloseSession = [this, name](TerminalSession* s) { log << "close " + name(s); };
        in.onDuplicateSession = [this, name](TerminalSession* s) { log << "duplicate " + name(s); };
        in.onRenameSession = [this, name](TerminalSession* s) { log << "rename " + name(s); };
        in.onEditServer = [this](Server s) { log << "edit " + QString::fromStdString(s.name); };
        in.onConnect = [this](Server s) { log << "connect " + QString::fromStdString(s.name); };
        in.onAddServer = [this] { log << "add"; };
        in.onNewLocalTerminal = [this] { log << "local"; };
        in.onToggleAi = [this] { log << "ai"; };
        // Stands in for the step that asks and then closes. It logs what it was handed, pages
        // first, and returns answer: true for agreed, false for declined. It closes nothing, so
        // the same tabs are still there for the next case. The parameters are taken by value, so
        // the coroutine owns them.
        in.onCloseTabs = [this](std::vector<PageTab> pages,
                             std::vector<TerminalSession*> sessions) -> QCoro::Task<bool> {
            QStringList closed;
            for (const PageTab& p : pages)
                closed << p.key;
            const auto& order = f.state->sessions().sessionOrder();
            for (TerminalSession* s : sessions)
                closed << QString::number(
                    std::find(order.begin(), order.end(), s) - order.begin() + 1);
            // With the page "settings" and the first two sessions this gives "closeTabs
            // settings,1,2".
            log << "closeTabs " + closed.join(',');
            co_return answer;
        };
        return in;
    }

    // Builds a new strip in a new window and brings the sessions to the statuses asked for in
    // open(). It may be called again within a test, but a reference from an earlier call is then
    // dangling.
    SessionTabs& make(SessionTabsInputs in, int width = 900)
    {
        // Goes before the new window is assigned, because that assignment deletes the old window
        // together with any children it still has.
        tabs.reset();
        window = std::make_unique<QWidget>();
        window->resize(width, 200);
        tabs = std::make_unique<SessionTabs>(*f.state, window.get());
        tabs->setInputs(std::move(in));
        // The window has no layout, so the strip's width is set by hand and its own height is
        // kept.
        tabs->resize(width, tabs->height());
        window->show();
        // Every attempt on the closed port has ended; then the statuses the test asked for.
        test::spinUntil([this] {
            // A connection attempt that failed later would overwrite a status set by the test, so
            // nothing is set while a session is still connecting. With no sessions none_of is true
            // at once and there is no wait.
            const auto& order = f.state->sessions().sessionOrder();
            return std::none_of(order.begin(), order.end(),
                [](TerminalSession* s) { return s->status() == SessionStatus::connecting; });
        });
        // wanted grows over the whole test, so a second make() applies the earlier statuses again
        // as well. The pointer is null for a session that has been deleted since, and that entry
        // is skipped.
        for (const auto& [session, status] : wanted)
            if (session)
                session->setStatus(status);
        // Hands the strip its own inputs again so that it takes in the statuses just set. They go
        // through a local copy, so setInputs() does not read from the object it is changing.
        SessionTabsInputs again = tabs->inputs();
        tabs->setInputs(std::move(again));
        settle();
        return *tabs;
    }

    static void settle() { test::settle(); }

    template <typename T = QWidget> T* find(const QString& key) const
    {
        // Searches the window at any depth and returns null when there is no such object or it has
        // another type. Tests for absence rely on that null; where a widget must exist, the result
        // is used directly.
        return window->findChild<T*>(key);
    }

    // Declared first, so it is destroyed last: the state and its sessions outlive the widgets that
    // use them.
    test::ShellFixture f;
    Server web;
    Server db;
    QStringList log;
    bool answer = true;
    // QPointer turns null when its session is deleted, so closing a session in a test leaves no
    // dangling entry here.
    std::vector<std::pair<QPointer<TerminalSession>, SessionStatus>> wanted;
    std::unique_ptr<QWidget> window;
    // Must stay below window: members are destroyed in reverse order, and the strip has to go
    // before its parent.
    std::unique_ptr<SessionTabs> tabs;
};

} // namespace

TEST_F(SessionTabsTest, TabsByTheirKeysNumberedOverTerminalsOnly)
{
    // The three sessions cover three statuses. The connecting one has really failed to connect by
    // the time make() sets it back, so it stays connecting for the checks.
    TerminalSession* a = open(web);
    open(db, SessionStatus::failed);
    TerminalSession* c = open(web, SessionStatus::connecting);
    a->rename(QStringLiteral("a very long name that cannot possibly fit in one hundred and sixty "
                             "pixels of tab title"));
    auto& strip = make(inputs({page("settings"), page("local-1")}, c));

    for (const char* key : {"tab-settings", "tab-local-1", "tab-1", "tab-2", "tab-3", "tabs.new",
             "tabs.all", "tabs.ai", "tabs.shadow.start", "tabs.shadow.end", "tabs.scrollbar"})
        EXPECT_TRUE(find(key)) << key;
    // Five tabs but three sessions: page tabs are named after their own key and do not use up a
    // number, so the numbering ends at 3.
    EXPECT_FALSE(find("tab-4"));
    EXPECT_FALSE(find("tabs.mcp")); // no MCP label, no pill

    auto* first = find<SessionTab>("tab-1");
    auto* third = find<SessionTab>("tab-3");
    EXPECT_EQ(accessibleNameOf(third), "web-01 · Connecting");
    EXPECT_EQ(third->toolTip(), "web-01 · Connecting");
    EXPECT_EQ(find("tab-2")->toolTip(), "db · Connection failed");
    EXPECT_EQ(find("tab-settings")->toolTip(), "settings");
    EXPECT_EQ(third->focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(third->inputs().selected);
    EXPECT_FALSE(first->inputs().selected);
    // Dots: filled warning while connecting, a hollow ring once failed.
    EXPECT_TRUE(third->dot()->isActive());
    EXPECT_EQ(third->dot()->fillColor(), kitPalette().warning());
    EXPECT_FALSE(find<SessionTab>("tab-2")->dot()->isActive());
    // The close button shows on the selected tab only; the slot keeps its room.
    EXPECT_TRUE(third->closeSlot()->button()->isVisible());
    // The button is hidden while the slot around it stays 24 px wide, so the title does not shift
    // when a tab is selected.
    EXPECT_FALSE(first->closeSlot()->button()->isVisible());
    EXPECT_EQ(first->closeSlot()->width(), 24);
    EXPECT_EQ(accessibleNameOf(third->closeSlot()->button()), "Close terminal");
    EXPECT_EQ(find<SessionTab>("tab-settings")->closeSlot()->button()->toolTip(), "Close");
    // A long title is cut at 160 px: the tab asks for no more.
    EXPECT_LE(first->contentWidth(), 10 + 20 + 7 + 160 + 7 + 7 + 7 + 24);
    // The first eleven characters are enough to show that the tooltip uses the new name and not
    // "web-01".
    EXPECT_EQ(first->toolTip().left(11), "a very long");

    // Clicks: the tab shows it, its close button closes it.
    QTest::mouseClick(first, Qt::LeftButton);
    // Exactly one line may come of this: a "show 3" beside "close 3" would mean that the click
    // also reached the tab under the button. The callback only logs, so the session and its view
    // are still there for the checks further down.
    QTest::mouseClick(third->closeSlot()->button(), Qt::LeftButton);
    QTest::mouseClick(find("tab-settings"), Qt::LeftButton);
    EXPECT_EQ(log, QStringList({"show 1", "close 3", "select settings"}));

    // While a page tab is selected no terminal tab is.
    auto pages = inputs({page("settings", true)}, c);
    // The session c is still passed as current, so this checks that a selected page takes
    // precedence over it.
    strip.setInputs(std::move(pages));
    EXPECT_FALSE(third->inputs().selected);
    EXPECT_TRUE(find<SessionTab>("tab-settings")->inputs().selected);
    // Compares addresses: new inputs must update the existing view. A view made anew would lose
    // state such as the keyboard focus, and the pointers kept by this test would dangle.
    EXPECT_EQ(find<SessionTab>("tab-3"), third); // the same view, kept per session
}

TEST_F(SessionTabsTest, EmptyStripStillOffersItsButtonsAndTheEmptyList)
{
    auto& strip = make(inputs());
    EXPECT_TRUE(strip.tabViews().empty());
    EXPECT_TRUE(find("tabs.new")->isVisible());
    EXPECT_TRUE(find("tabs.all")->isVisible());
    EXPECT_EQ(find("tabs.all")->toolTip(), "All tabs");
    const Entries list = strip.allTabsList();
    ASSERT_EQ(list.size(), 1u);
    // std::get throws if the entry is a divider, so the kind of entry is checked along with its
    // text.
    const auto& none = std::get<AppMenuItem<SessionTabs::Action>>(list[0]);
    EXPECT_EQ(none.label, "No open terminals");
    EXPECT_FALSE(none.enabled);
    // While the assistant is open there is no assistant button; an MCP label brings the pill.
    auto in = inputs();
    in.aiOpen = true;
    in.mcpLabel = QStringLiteral("Claude");
    strip.setInputs(std::move(in));
    // Null means the button is gone, not merely hidden. Nothing runs the event loop between
    // setInputs() and this line, so the change has to be complete when setInputs() returns.
    EXPECT_FALSE(find("tabs.ai"));
    ASSERT_TRUE(find("tabs.mcp"));
    EXPECT_EQ(accessibleNameOf(find("tabs.mcp")), "MCP · Claude");
}

TEST_F(SessionTabsTest, TerminalMenuEntriesAndActions)
{
    TerminalSession* a = open(web);
    open(db);
    auto& strip = make(inputs({}, a));
    // The second argument is the tab's number, which the caller supplies; the session itself comes
    // first and is what the actions work on.
    const Entries menu = strip.sessionMenu(a, 1);
    EXPECT_EQ(labelsOf(menu),
        QStringList({"Duplicate terminal", "Reconnect", "Rename…", "-", "Edit server…", "-",
            "Close", "Close other tabs"}));
    EXPECT_EQ(itemOf(menu, "tab.menu.close").shortcut, "Ctrl+Shift+W");
    // value() is the action stored in the entry, so calling it runs the entry without a popup. The
    // log then shows that each action was bound to this session or its server.
    for (const char* key :
        {"tab.menu.duplicate", "tab.menu.rename", "tab.menu.editServer", "tab.menu.close"})
        itemOf(menu, key).value();
    EXPECT_EQ(log, QStringList({"duplicate 1", "rename 1", "edit web-01", "close 1"}));

    // Reconnect only once the session has ended or failed.
    const std::pair<SessionStatus, bool> cases[] = {
        {SessionStatus::connecting, false},
        {SessionStatus::connected, false},
        {SessionStatus::reconnecting, false},
        {SessionStatus::ended, true},
        {SessionStatus::failed, true},
    };
    // The menu is built anew for each status because an entry's enabled flag is fixed when the
    // menu is made.
    for (const auto& [status, enabled] : cases) {
        a->setStatus(status);
        EXPECT_EQ(itemOf(strip.sessionMenu(a, 1), "tab.menu.reconnect").enabled, enabled)
            << int(status);
    }
    // It starts the same session again.
    const int starts = a->startCount();
    itemOf(strip.sessionMenu(a, 1), "tab.menu.reconnect").value();
    EXPECT_EQ(a->startCount(), starts + 1);
}

TEST_F(SessionTabsTest, CloseOtherTabs)
{
    // One tab alone: nothing else to close.
    {
        // The block limits the life of the reference, since the next make() destroys this strip.
        auto& strip = make(inputs({page("settings", true)}));
        EXPECT_FALSE(itemOf(strip.pageMenu(0), "tab.menu.closeOthers").enabled);
    }
    TerminalSession* a = open(web);
    {
        auto& strip = make(inputs({}, a));
        EXPECT_FALSE(itemOf(strip.sessionMenu(a, 1), "tab.menu.closeOthers").enabled);
        // The same session and the same strip: one page tab more is enough to enable the entry, on
        // both kinds of tab.
        strip.setInputs(inputs({page("settings")}, a));
        EXPECT_TRUE(itemOf(strip.sessionMenu(a, 1), "tab.menu.closeOthers").enabled);
        EXPECT_TRUE(itemOf(strip.pageMenu(0), "tab.menu.closeOthers").enabled);
    }
    TerminalSession* b = open(db);
    auto& strip = make(inputs({page("settings"), page("note")}, a));
    struct Case {
        // A function and not a finished menu, so each case builds its entries when it runs, after
        // the cases before it.
        std::function<Entries()> menu;
        bool answer;
        QStringList log;
    };
    const Case cases[] = {
        // On a page tab every terminal tab goes too; the page was not selected: it is shown.
        {[&] { return strip.pageMenu(1); }, true, {"closeTabs settings,1,2", "select note"}},
        // On the selected terminal tab: only the others close.
        {[&] { return strip.sessionMenu(a, 1); }, true, {"closeTabs settings,note,2"}},
        // On a terminal tab that was not selected: shown afterwards.
        {[&] { return strip.sessionMenu(b, 2); }, true, {"closeTabs settings,note,1", "show 2"}},
        // Declined: nothing is shown.
        {[&] { return strip.sessionMenu(b, 2); }, false, {"closeTabs settings,note,1"}},
    };
    // The cases share one strip. The callbacks only log, so neither the open tabs nor the selected
    // one change, and a stays current throughout.
    for (const Case& c : cases) {
        log.clear();
        // Set before the action runs, because the callback reads it at that moment.
        answer = c.answer;
        itemOf(c.menu(), "tab.menu.closeOthers").value();
        // Waits until as many lines as expected are there, then settle() gives an unwanted one
        // time to arrive. In the declined case one line ends the wait, and a wrong "show 2" after
        // it would still be caught.
        test::spinUntil([&] { return log.size() >= c.log.size(); }, 1000);
        settle();
        EXPECT_EQ(log, c.log);
    }
    // A tab closed while the menu was open is not handed on.
    log.clear();
    // The menu is made while b is open and run after b has closed. The action must therefore check
    // its sessions against the open ones when it runs, or it would hand on a pointer to a closed
    // session. No "show" follows, since a was already selected.
    const Entries menu = strip.sessionMenu(a, 1);
    f.state->sessions().closeSession(b);
    itemOf(menu, "tab.menu.closeOthers").value();
    settle();
    EXPECT_EQ(log, QStringList({"closeTabs settings,note"}));
}

TEST_F(SessionTabsTest, PageMenus)
{
    // Only this page gets the two optional callbacks. They bring their own entries and the
    // divider; the plain page beside it shows the two closing entries alone.
    PageTab local = page("local-1");
    local.rename = [this] { log << "rename local"; };
    local.newLocal = [this] { log << "new local"; };
    auto& strip = make(inputs({page("settings"), local}));
    EXPECT_EQ(labelsOf(strip.pageMenu(0)), QStringList({"Close", "Close other tabs"}));
    const Entries menu = strip.pageMenu(1);
    EXPECT_EQ(
        labelsOf(menu), QStringList({"New terminal", "Rename…", "-", "Close", "Close other tabs"}));
    itemOf(menu, "tab.menu.openAnother").value();
    itemOf(menu, "tab.menu.rename").value();
    itemOf(menu, "tab.menu.close").value();
    EXPECT_EQ(log, QStringList({"new local", "rename local", "close local-1"}));
}

TEST_F(SessionTabsTest, AllTabsListChecksTheSelectedTabOnly)
{
    TerminalSession* a = open(web);
    TerminalSession* b = open(db, SessionStatus::reconnecting);
    // Counts the items with the check icon, so a second checked entry is noticed and not just a
    // wrong one. The comparison adds 1 or 0.
    auto checks = [](const Entries& entries) {
        int n = 0;
        for (const auto& entry : entries)
            if (const auto* item = std::get_if<AppMenuItem<SessionTabs::Action>>(&entry))
                n += item->icon == AppIcons::check;
        return n;
    };
    auto& strip = make(inputs({page("settings")}, b));
    Entries list = strip.allTabsList();
    EXPECT_EQ(labelsOf(list),
        QStringList({"settings", "-", "1  web-01  ·  Connected", "2  db  ·  Reconnecting"}));
    EXPECT_EQ(checks(list), 1);
    // Index 0 is the page, 1 the divider, and 2 and 3 are the sessions, so the check belongs to
    // the second session.
    EXPECT_EQ(std::get<AppMenuItem<SessionTabs::Action>>(list[3]).icon, AppIcons::check);
    std::get<AppMenuItem<SessionTabs::Action>>(list[2]).value();
    EXPECT_EQ(log, QStringList({"show 1"}));

    // The session b is passed as current in both calls. Once the page is selected, the one check
    // moves to the page and b loses it.
    strip.setInputs(inputs({page("settings", true)}, b));
    list = strip.allTabsList();
    EXPECT_EQ(checks(list), 1);
    EXPECT_EQ(std::get<AppMenuItem<SessionTabs::Action>>(list[0]).icon, AppIcons::check);

    strip.setInputs(inputs({page("settings")}, nullptr));
    EXPECT_EQ(checks(strip.allTabsList()), 0);
    Q_UNUSED(a);

    // The inputs are not set again: the list takes its texts from the language in force when it is
    // built. The server's name and the number stay as they are.
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(labelsOf(strip.allTabsList())[3], "2  db  ·  重连中");
}

TEST_F(SessionTabsTest, ManyTabsScrollCountHiddenAndRevealTheSelected)
{
    std::vector<TerminalSession*> sessions;
    // Even positions go to web and odd ones to db, so the tabs are numbered 1 to 20 over two
    // servers.
    for (int i = 0; i < 20; ++i)
        sessions.push_back(open(i % 2 ? db : web));
    auto& strip = make(inputs({}, sessions.front()), 900);
    TabStrip* row = strip.strip();
    settle();
    // 20 tabs of at least 116 px in the row's width: it scrolls, starts at the start.
    ASSERT_GT(row->maxOffset(), 0);
    EXPECT_EQ(row->offset(), 0);
    EXPECT_EQ(row->edges(), (tab_strip::Edges {false, true}));
    // In 900 px there is room for at most seven whole tabs of 116 px (812 px) and part of an
    // eighth. At least 12 of the 20 are then hidden, whichever way the cut one is counted.
    const int hidden = row->hiddenCount();
    EXPECT_GT(hidden, 10);
    auto* all = find<AllTabsButton>("tabs.all");
    EXPECT_EQ(all->toolTip(), QStringLiteral("All tabs (%1 hidden)").arg(hidden));
    EXPECT_EQ(find<QLabel>("tabs.all.hidden")->text(), QString::number(hidden));
    EXPECT_TRUE(find("tabs.all.hidden")->isVisible());

    // Selecting the last tab brings it fully into view.
    strip.setInputs(inputs({}, sessions.back()));
    settle();
    EXPECT_EQ(row->offset(), row->maxOffset());
    EXPECT_EQ(row->edges(), (tab_strip::Edges {true, false}));
    // A new title does not move the row.
    const double before = row->offset();
    // Moves the row 200 px back from its end, as a user might. Only a change of the selected tab
    // may scroll the row; if each new set of inputs did so, every new title would pull the row
    // away from where the user put it.
    row->jumpTo(before - 200);
    sessions.back()->rename(QStringLiteral("renamed"));
    strip.setInputs(inputs({}, sessions.back()));
    settle();
    EXPECT_EQ(row->offset(), before - 200);
    EXPECT_EQ(row->edges(), (tab_strip::Edges {true, true}));

    // A vertical wheel step moves towards the later tabs; at the end it stays.
    QWheelEvent down(QPointF(10, 10), row->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(row, &down);
    // One wheel step of 120 moves the row 60 px: it stood at before - 200 and is now at before -
    // 140.
    EXPECT_EQ(row->offset(), before - 140);
    row->jumpTo(row->maxOffset());
    QApplication::sendEvent(row, &down);
    EXPECT_EQ(row->offset(), row->maxOffset());
    // The thumb shows while the row scrolls.
    EXPECT_TRUE(find("tabs.scrollbar.thumb")->isVisible());
    EXPECT_TRUE(row->thumbShown());

    // Dragging the row sideways scrolls it and selects nothing.
    row->jumpTo(0);
    auto* dragged = find<SessionTab>("tab-2");
    const QPoint from = dragged->rect().center();
    // The start is kept in screen coordinates, which do not change while the row scrolls under the
    // pointer.
    const QPointF origin = dragged->mapToGlobal(QPointF(from));
    QTest::mousePress(dragged, Qt::LeftButton, {}, from);
    // Ten moves of 20 px each, to 200 px left of the start. The offset must come out as exactly
    // 200, so the distance covered before the drag is recognised counts too.
    for (int dx = -20; dx >= -200; dx -= 20) {
        // The pointer moves on the screen; the tab under it moves with the row.
        QMouseEvent move(QEvent::MouseMove, QPointF(from), origin + QPointF(dx, 0), Qt::NoButton,
            Qt::LeftButton, Qt::NoModifier);
        // The event is sent by hand so that its local position can stay at from while its screen
        // position moves. A drag measured in the tab's own coordinates would see no movement at
        // all.
        QApplication::sendEvent(dragged, &move);
    }
    QTest::mouseRelease(dragged, Qt::LeftButton, {}, from + QPoint(-200, 0));
    EXPECT_EQ(row->offset(), 200);
    // The button goes down and up on the same tab, yet no "show 2" may follow: after a drag the
    // release is not a click.
    EXPECT_TRUE(log.isEmpty());

    // The keyboard focus on a tab out of view brings it in.
    find<SessionTab>("tab-1")->setFocus();
    settle();
    EXPECT_EQ(row->offset(), 0);
}

TEST_F(SessionTabsTest, AllTabsFitNothingShadedNoThumb)
{
    TerminalSession* a = open(web);
    open(db);
    auto& strip = make(inputs({}, a), 900);
    EXPECT_EQ(strip.strip()->hiddenCount(), 0);
    EXPECT_EQ(strip.strip()->edges(), (tab_strip::Edges {false, false}));
    // The thumb and the count label exist even when unused, so find() returns them and only their
    // visibility is checked.
    EXPECT_FALSE(find("tabs.scrollbar.thumb")->isVisible());
    EXPECT_FALSE(find("tabs.all.hidden")->isVisible());
    EXPECT_EQ(accessibleNameOf(find("tabs.all")), "All tabs");
}

TEST_F(SessionTabsTest, TabMenuByKeyboard)
{
    TerminalSession* a = open(web);
    open(db);
    make(inputs({}, a));
    for (const auto& [key, modifiers] :
        {std::pair {Qt::Key_Menu, Qt::NoModifier}, std::pair {Qt::Key_F10, Qt::ShiftModifier}}) {
        // The first tab is the selected one, and the keys go to the second. The expected "rename
        // 2" shows that the menu belongs to the focused tab, not the selected one.
        auto* tab = find<SessionTab>("tab-2");
        tab->setFocus();
        QTest::keyClick(tab, key, modifiers);
        settle();
        // qobject_cast gives null both for no popup and for one of another type, and the assertion
        // below stops the test before the pointer is used.
        auto* menu = qobject_cast<AppMenuPopup*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        EXPECT_TRUE(tab->menuOpen());
        ASSERT_TRUE(menu->findChild<QWidget*>("tab.menu.duplicate"));
        EXPECT_EQ(accessibleNameOf(menu->findChild<QWidget*>("tab.menu.rename")), "Rename…");
        // Down to "Rename…" (Reconnect is disabled while connected), Enter.
        QTest::keyClick(menu, Qt::Key_Down);
        // The first Down lands on "Duplicate terminal"; the second passes over the disabled
        // Reconnect and reaches "Rename…".
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
        test::spinUntil([&] { return !log.isEmpty(); }, 1000);
        EXPECT_EQ(log, QStringList({"rename 2"}));
        EXPECT_FALSE(tab->menuOpen());
        // The second key combination expects the same single line, so the first one must be gone.
        log.clear();
    }
    // Left and Right move along the tabs; Enter shows one.
    auto* second = find<SessionTab>("tab-2");
    second->setFocus();
    // Moves the focus only. The log is compared in full after Enter, so a "show" caused by the
    // arrow key itself would fail the test.
    QTest::keyClick(second, Qt::Key_Left);
    EXPECT_TRUE(find("tab-1")->hasFocus());
    QTest::keyClick(find("tab-1"), Qt::Key_Return);
    EXPECT_EQ(log, QStringList({"show 1"}));
    // Tab goes on from the last tab to the buttons after the row.
    second->setFocus();
    QTest::keyClick(second, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "tabs.new");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "tabs.all");
    EXPECT_EQ(accessibleNameOf(find("tabs.new")), "New terminal");
}

TEST_F(SessionTabsTest, AllTabsPopupByKeyboard)
{
    TerminalSession* a = open(web);
    open(db);
    make(inputs({}, a));
    auto* all = find<AllTabsButton>("tabs.all");
    all->setFocus();
    QTest::keyClick(all, Qt::Key_Return);
    settle();
    auto* menu = qobject_cast<AppMenuPopup*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    // Nothing is highlighted yet, so Up goes to the end of the list. With no page tabs, the list
    // holds just the two sessions, and its last entry is the second.
    QTest::keyClick(menu, Qt::Key_Up); // the last entry
    QTest::keyClick(menu, Qt::Key_Return);
    test::spinUntil([&] { return !log.isEmpty(); }, 1000);
    EXPECT_EQ(log, QStringList({"show 2"}));
}

TEST(ServerPickerMatches, QueryOverNameHostAndGroup)
{
    auto server = [](int64_t id, std::string name, std::string host, std::string group) {
        Server s;
        s.id = id;
        s.name = std::move(name);
        s.host = std::move(host);
        s.group = std::move(group);
        return s;
    };
    // The word "web" stands in a different field of each of the first three servers: the name, the
    // group and the host. The fourth has it nowhere.
    const std::vector<Server> servers {
        server(1, "web-01", "127.10.0.1", ""),
        server(2, "db", "127.10.0.2", "Web tier"),
        server(3, "cache", "web.example.net", ""),
        server(4, "mail", "127.10.0.4", "ops"),
    };
    struct Case {
        const char* query;
        std::vector<int64_t> ids;
    };
    // The query is trimmed and compared without regard to case: "  WEB  " finds 1 by name, 2 by
    // group and 3 by host. "web 10" finds nothing, although server 1 has "web" in its name and
    // "10" in its address. The ids also check that the given order is kept.
    const Case cases[] = {
        {"", {1, 2, 3, 4}},
        {"   ", {1, 2, 3, 4}},
        {"  WEB  ", {1, 2, 3}},
        {"127.10.0", {1, 2, 4}},
        {"ops", {4}},
        {"web 10", {}}, // one text, not words
        {"zzz", {}},
    };
    for (const Case& c : cases) {
        std::vector<int64_t> ids;
        for (const Server& s : ServerPicker::matches(servers, QString::fromUtf8(c.query)))
            ids.push_back(s.id);
        EXPECT_EQ(ids, c.ids) << c.query;
    }
}

TEST_F(SessionTabsTest, ServerPickerListsPicksAndKeys)
{
    TerminalSession* webSession = open(web);
    // Its address differs from the loopback address of the other two, so typing part of it leaves
    // one match.
    const Server mail = f.addServer("mail", "127.0.113.25");
    f.state->setMaskHosts(true);
    auto& strip = make(inputs());
    QTest::mouseClick(find("tabs.new"), Qt::LeftButton);
    settle();
    auto* picker = qobject_cast<ServerPicker*>(QApplication::activePopupWidget());
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->width(), ServerPicker::kWidth);
    EXPECT_TRUE(picker->searchField()->hasFocus());
    EXPECT_EQ(picker->searchField()->objectName(), "new.search");
    EXPECT_EQ(accessibleNameOf(picker->searchField()), "Search name, IP or group");
    auto* webEntry = picker->findChild<PickerEntry*>(QStringLiteral("new-%1").arg(web.id));
    auto* dbEntry = picker->findChild<PickerEntry*>(QStringLiteral("new-%1").arg(db.id));
    ASSERT_TRUE(webEntry && dbEntry);
    EXPECT_EQ(webEntry->text(), "web-01  ·  ***"); // masked, still found by its address
    EXPECT_EQ(webEntry->glyph(), AppIcons::terminal); // it has a terminal open
    EXPECT_EQ(dbEntry->glyph(), AppIcons::servers);
    EXPECT_EQ(accessibleNameOf(picker->findChild<QWidget*>("new.local")), "Local terminal");

    // By address, then Enter opens the first match once the popup has closed.
    QTest::keyClicks(picker->searchField(), "113.25");
    // Fatal on purpose, because the next line reads the first entry.
    ASSERT_EQ(picker->serverEntries().size(), 1u);
    EXPECT_EQ(picker->serverEntries()[0]->text(), "mail  ·  ***");
    QTest::keyClick(picker->searchField(), Qt::Key_Return);
    // The callback comes only after the popup has closed, so the test has to let events run before
    // it reads the log.
    test::spinUntil([&] { return !log.isEmpty(); }, 1000);
    EXPECT_EQ(log, QStringList({"connect mail"}));

    // No match: the line says so and Enter does nothing.
    picker = strip.openServerPicker();
    // The popup may be deleted once it closes. The guard turns null then, so the check below can
    // tell a closed picker from an open one without touching a deleted object.
    QPointer<ServerPicker> guard(picker);
    picker->setQuery(QStringLiteral("nothing like it"));
    auto* empty = picker->findChild<QLabel*>("new.empty");
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), "No matching servers");
    QTest::keyClick(picker->searchField(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(guard && guard->isVisible());

    // Down walks into the list and on to "Local terminal"; Enter there.
    picker->setQuery({});
    QTest::keyClick(picker->searchField(), Qt::Key_Down);
    EXPECT_TRUE(picker->serverEntries().front()->hasFocus());
    // A change of state that the list does not show keeps its entries; one it shows remakes
    // them with the focus where it was.
    QPointer<PickerEntry> first = picker->serverEntries().front();
    // An ended session still has its tab, so the entry's text and icon stay the same and the
    // widget must be the very same object.
    webSession->setStatus(SessionStatus::ended);
    settle();
    EXPECT_EQ(picker->serverEntries().front(), first.data());
    // This changes the text of the entries, so they are made again. The guard first turns null as
    // its entry is deleted, and the new entry for the same server has to receive the focus.
    f.state->setMaskHosts(false);
    settle();
    EXPECT_FALSE(first);
    EXPECT_EQ(picker->serverEntries().front()->text(), "web-01  ·  127.0.0.1");
    EXPECT_TRUE(picker->serverEntries().front()->hasFocus());
    // Starts at web-01. The focused widget is asked for anew at each step, because each Down moves
    // the focus to another one.
    for (int i = 0; i < 3; ++i) // db, mail, then "Local terminal"
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "new.local");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("new-%1").arg(mail.id));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    log.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    test::spinUntil([&] { return !log.isEmpty(); }, 1000);
    EXPECT_EQ(log, QStringList({"local"}));

    // Escape closes it with nothing run.
    picker = strip.openServerPicker();
    guard = picker;
    log.clear();
    QTest::keyClick(picker->searchField(), Qt::Key_Escape);
    settle();
    // Either outcome counts as closed: the popup has been deleted, or it is still there but
    // hidden.
    EXPECT_FALSE(guard && guard->isVisible());
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(SessionTabsTest, ServerPickerWithoutServers)
{
    // Takes away the servers that SetUp added, before the strip is made. The empty line then reads
    // differently from the one shown when a search finds nothing.
    test::run(f.state->deleteServers({web.id, db.id}));
    settle();
    auto& strip = make(inputs());
    ServerPicker* picker = strip.openServerPicker();
    EXPECT_EQ(picker->findChild<QLabel*>("new.empty")->text(), "No servers yet");
    EXPECT_TRUE(picker->findChild<QWidget*>("new.local")->isVisible());
    EXPECT_TRUE(picker->findChild<QWidget*>("new.add")->isVisible());
    QTest::mouseClick(picker->findChild<QWidget*>("new.add"), Qt::LeftButton);
    test::spinUntil([&] { return !log.isEmpty(); }, 1000);
    EXPECT_EQ(log, QStringList({"add"}));
}

TEST_F(SessionTabsTest, InTheWindowTheMenusActOnTheRealTabs)
{
    QWidget frame;
    frame.resize(1200, 720);
    // The shell is a child of frame and is deleted with it at the end of the test, before the
    // fixture's state that it refers to. The fixture's own strip and its logging callbacks are not
    // used here: the shell's callbacks really open and close sessions.
    auto* shell = new AppShell(*f.state, *f.themes, &f.window, &frame);
    shell->resize(frame.size());
    frame.show();
    settle();
    ASSERT_TRUE(shell->findChild<SessionTabs*>("shell.tabs"));
    EXPECT_EQ(shell->findChild<SessionTabs*>("shell.tabs")->height(), 34); // under the title bar

    f.state->select(web.id);
    TerminalSession* first = f.state->sessions().openSession(web, {});
    f.state->select(db.id);
    TerminalSession* second = f.state->sessions().openSession(db, {});
    settle();
    ASSERT_TRUE(shell->findChild<SessionTab*>("tab-1"));
    ASSERT_TRUE(shell->findChild<SessionTab*>("tab-2"));
    EXPECT_TRUE(shell->findChild<SessionTab*>("tab-2")->inputs().selected);

    // "Close other tabs" on the first, which was not shown: the second closes, the first shows.
    auto* tabs = shell->findChild<SessionTabs*>("shell.tabs");
    // The second session is the selected one, since it was opened last. The action therefore has
    // to close it and also bring the first to the front.
    itemOf(tabs->sessionMenu(first, 1), "tab.menu.closeOthers").value();
    test::spinUntil([&] { return f.state->sessions().sessionOrder().size() == 1; }, 2000);
    settle();
    EXPECT_EQ(f.state->sessions().sessionOrder(), std::vector<TerminalSession*> {first});
    EXPECT_EQ(shell->activeTab(), first);
    EXPECT_FALSE(shell->findChild<SessionTab*>("tab-2"));
    EXPECT_TRUE(shell->findChild<SessionTab*>("tab-1")->inputs().selected);
    Q_UNUSED(second);

    // "Duplicate terminal" opens another on the same server.
    itemOf(tabs->sessionMenu(first, 1), "tab.menu.duplicate").value();
    settle();
    // The session that was kept and its copy make two; the one on the other server was closed
    // above.
    EXPECT_EQ(f.state->sessions().sessionsOf(web.id).size(), 2u);
    EXPECT_TRUE(shell->findChild<SessionTab*>("tab-2"));

    // The picker's "Local terminal" opens a local terminal tab before the terminal tabs.
    ServerPicker* picker = tabs->openServerPicker();
    QTest::mouseClick(picker->findChild<QWidget*>("new.local"), Qt::LeftButton);
    test::spinUntil([&] { return shell->findChild<SessionTab*>("tab-local-1"); }, 2000);
    // The wait may also end by running out of time, so the tab is asserted before the next lines
    // use it.
    ASSERT_TRUE(shell->findChild<SessionTab*>("tab-local-1"));
    EXPECT_TRUE(shell->findChild<SessionTab*>("tab-local-1")->inputs().selected);
    EXPECT_FALSE(shell->findChild<SessionTab*>("tab-1")->inputs().selected);
}

// In the default window (1280 × 800) with the assistant open, and again with a note docked in
// its place (which gives the strip another width), the selected tab stays wholly in view, and
// the last tab ends before the "+" button: at the start of the row, after selecting the last
// tab, and with few tabs that all fit. TARNWICK_TEST_SHOTS names a folder for the pictures.
TEST_F(SessionTabsTest, TheSelectedTabStaysInViewAndTheLastEndsBeforeThePlusButton)
{
    // Empty when the variable is not set, and then no pictures are written.
    const QString shots = qEnvironmentVariable("TARNWICK_TEST_SHOTS");
    QWidget frame;
    frame.resize(1280, 800);
    auto* shell = new AppShell(*f.state, *f.themes, &f.window, &frame);
    shell->resize(frame.size());
    frame.show();
    settle();
    auto* tabs = shell->findChild<SessionTabs*>("shell.tabs");
    ASSERT_TRUE(tabs);
    struct Case {
        const char* what;
        int sessions;
        int selected; // From 0; -1 the last.
    };
    for (const Case& c : std::vector<Case> {
             {"many-last-selected", 12, -1},
             {"many-middle-selected", 12, 6},
             {"few", 3, -1},
         }) {
        // A copy, because closing a session changes the registry's own list while the loop runs
        // over it.
        const std::vector<TerminalSession*> before = f.state->sessions().sessionOrder();
        for (TerminalSession* s : before)
            f.state->sessions().closeSession(s);
        settle();
        // The case before leaves a note docked, so the panel is closed to give each case the same
        // start.
        shell->closeRight();
        settle();
        std::vector<TerminalSession*> opened;
        for (int i = 0; i < c.sessions; ++i) {
            const Server& server = i % 2 ? db : web;
            f.state->select(server.id);
            opened.push_back(f.state->sessions().openSession(server, {}));
            settle();
        }
        // Index 6 is the seventh of the twelve tabs; -1 becomes the last index, 11 or 2.
        TerminalSession* chosen = opened[c.selected < 0 ? opened.size() - 1 : c.selected];
        // Opening sessions leaves the latest one shown, so the middle case needs this call to
        // change the selection.
        shell->showTab(chosen);
        settle();
        // A failed ASSERT returns from this lambda only, so the test carries on with its remaining
        // checks and cases. what names the case and the panel in messages and picture files.
        const auto check = [&](const std::string& what) {
            TabStrip* strip = tabs->strip();
            QWidget* viewport = strip->findChild<QWidget*>("tabs.row");
            QWidget* plus = tabs->findChild<QWidget*>("tabs.new");
            ASSERT_TRUE(viewport && plus);
            SessionTab* selected = nullptr;
            SessionTab* last = nullptr;
            for (SessionTab* tab : tabs->findChildren<SessionTab*>()) {
                if (tab->inputs().selected)
                    selected = tab;
                // The last tab is found by its position on the screen, since the order of
                // findChildren() need not follow the order in the row.
                if (!last || tab->x() > last->x())
                    last = tab;
            }
            ASSERT_TRUE(selected && last) << what;
            // In the viewport's coordinates a tab scrolled off to the left has a negative x, so
            // contains() fails for a tab cut at either side.
            const QRect shown(selected->mapTo(viewport, QPoint()), selected->size());
            EXPECT_TRUE(viewport->rect().contains(shown))
                << what << ": tab at " << shown.x() << "+" << shown.width() << " in "
                << viewport->width();
            // Where the last tab lies in view, it ends before the "+" button.
            const QRect lastInTabs(last->mapTo(tabs, QPoint()), last->size());
            const QRect viewportInTabs(viewport->mapTo(tabs, QPoint()), viewport->size());
            const QRect plusInTabs(plus->mapTo(tabs, QPoint()), plus->size());
            // QRect::right() is the last pixel inside, left + width - 1. A viewport of 100 px
            // starting at 0 ends at 99, so a button starting at 100 just passes.
            EXPECT_LE(viewportInTabs.right(), plusInTabs.left() - 1) << what;
            // With the middle tab selected the last one may be scrolled out of view, and its
            // position then says nothing about the button. Where it is partly in view, only the
            // part inside the viewport counts, hence the smaller right edge.
            if (lastInTabs.intersects(viewportInTabs)) {
                EXPECT_LE(
                    std::min(lastInTabs.right(), viewportInTabs.right()), plusInTabs.left() - 1)
                    << what;
            }
            if (!shots.isEmpty()) {
                QDir().mkpath(shots);
                frame.grab().save(
                    shots + QStringLiteral("/tabs-%1.png").arg(QString::fromStdString(what)));
            }
        };
        shell->openRight(RightPanel::ai);
        settle();
        check(std::string(c.what) + "-assistant");
        // The note takes the assistant's place while the selection stays the same, so the change
        // of width alone must keep the selected tab in view.
        shell->dockNote(QStringLiteral("note-1"));
        settle();
        check(std::string(c.what) + "-note");
    }
}
