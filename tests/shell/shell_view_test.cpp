// The shell frame over a real profile database: the rail, start page and status bar by their
// keys in both languages, page changes, keyboard commands and the window channel.
#include "activity/activity_page.h"
#include "activity/filter_button.h"
#include "activity/server_filter.h"
#include "cloud/file_station.h"
#include "cloud/station_page.h"
#include "cloud/file_station.h"
#include "notes/notes_controller.h"
#include "notes/note_store.h"
#include "app_api.h"
#include "l10n/localization.h"
#include "servers/servers_controller.h"
#include "shell/workspace_header.h"
#include "shell/app_shell.h"
#include "shell/nav_rail.h"
#include "servers/sidebar_row.h"
#include "shell/session_tab_views.h"
#include "shell/start_row.h"
#include "shell/status_bar.h"
#include "snippets/quick_command_state.h"
#include "state/session_registry.h"
#include "support/shell_fixture.h"
#include "terminal/local_terminals.h"
#include "widgets/dialogs.h"
#include "files/file_session.h"
#include "widgets/copyable_text.h"
#include "widgets/app_menu_popup.h"
#include "widgets/status_dot.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTcpServer>
#include <QTextDocument>

#include <algorithm>

#include <gtest/gtest.h>

using namespace tarnwick;
using protocol::Server;

namespace {

struct Language {
    bool zh;
    const char* start;
    const char* servers;
    const char* quick;
};

class ShellViewTest : public testing::Test {
protected:
    static void SetUpTestSuite() { qputenv("TARNWICK_NO_ANIMATIONS", "1"); }

    void SetUp() override { useLocalizations(AppLocalizationsEn()); }
    void TearDown() override
    {
        window.reset();
        useLocalizations(AppLocalizationsEn());
    }

    AppShell* showShell(int width = 1200)
    {
        window = std::make_unique<QWidget>();
        window->resize(width, 720);
        shell = new AppShell(*f.state, *f.themes, &f.window, window.get());
        shell->resize(window->size());
        window->show();
        settle();
        return shell;
    }

    // From now on, the width limits the shell asks the host for, in the order asked.
    const std::vector<QVariantMap>& recordWidthLimits()
    {
        f.window.setHandler([this](QString method, QVariant argument) -> QCoro::Task<QVariant> {
            if (method == u"setWidthLimits")
                widthLimits.push_back(argument.toMap());
            co_return QVariant();
        });
        return widthLimits;
    }

    static void settle() { test::settle(); }

    template <typename T = QWidget> T* find(const QString& key) const
    {
        return shell->findChild<T*>(key);
    }

    // The visible control with `key`, where hidden pages hold others of the same key.
    template <typename T = QWidget> T* shown(const char* key) const
    {
        for (T* w : shell->findChildren<T*>(QString::fromUtf8(key)))
            if (w->isVisible())
                return w;
        return nullptr;
    }

    void press(int key, Qt::KeyboardModifiers modifiers)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : shell;
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(target, &event);
        settle();
    }

    std::vector<QVariantMap> widthLimits;
    test::ShellFixture f;
    std::unique_ptr<QWidget> window;
    AppShell* shell = nullptr;
};

} // namespace

// The start page's column is as wide as the page allows, up to 320, and centred: in a narrow
// window its rows are not cut while there is room for them.
TEST_F(ShellViewTest, TheStartPagesColumnTakesTheRoomThereIsUpTo320)
{
    for (const int width : {1200, 760, 560}) {
        showShell(width);
        auto* page = find<QScrollArea>("start.page");
        auto* row = find<StartRow>("start.local");
        ASSERT_TRUE(page && row) << width;
        const int room = page->viewport()->width() - 48;
        EXPECT_EQ(row->width(), std::clamp(room, 220, 320)) << width;
        const int left = row->mapTo(page->viewport(), QPoint(0, 0)).x();
        const int right = page->viewport()->width() - (left + row->width());
        EXPECT_LE(std::abs(left - right), 1) << width;
    }
}

TEST_F(ShellViewTest, RailStartPageAndStatusBarByTheirKeysInBothLanguages)
{
    const Language languages[] = {
        {false, "Start page", "Hide servers", "Quick command"},
        {true, "起始页", "收起服务器列表", "快捷命令"},
    };
    for (const auto& language : languages) {
        if (language.zh)
            useLocalizations(AppLocalizationsZh());
        else
            useLocalizations(AppLocalizationsEn());
        showShell();
        ASSERT_TRUE(find("nav.rail"));
        for (const char* key : {"nav.home", "nav.menu", "nav.servers", "nav.cloud", "nav.beacon",
                 "nav.settings", "start.page", "start.add", "start.local", "start.settings",
                 "status.bar", "status.quick"})
            EXPECT_TRUE(find(key)) << key;
        EXPECT_EQ(find("nav.home")->toolTip(), QString::fromUtf8(language.start));
        EXPECT_EQ(find("nav.home")->accessibleName(), QString::fromUtf8(language.start));
        EXPECT_EQ(find("nav.servers")->toolTip(), QString::fromUtf8(language.servers));
        EXPECT_EQ(find("status.quick")->accessibleName(), QString::fromUtf8(language.quick));
        EXPECT_EQ(find<StartRow>("start.local")->trailing(), "Ctrl+Shift+T");
        EXPECT_EQ(find("nav.home")->focusPolicy(), Qt::StrongFocus);
    }
}

// After a switch of language the rail and the status bar are named in the new one.
TEST_F(ShellViewTest, TheRailAndStatusBarAreNamedInTheLanguageSwitchedTo)
{
    showShell();
    EXPECT_EQ(find("nav.rail")->accessibleName(), "Navigation");
    EXPECT_EQ(find("status.bar")->accessibleName(), "Status");
    useLocalizations(AppLocalizationsZh());
    test::spinUntil([&] { return find("nav.rail")->accessibleName() != "Navigation"; }, 2000);
    EXPECT_EQ(find("nav.rail")->accessibleName(), QStringLiteral("导航"));
    EXPECT_EQ(find("status.bar")->accessibleName(), QStringLiteral("状态"));
}

// With a note docked beside the terminal the header keeps the server's whole name: the status
// tag and the address give way to it, not the name to an ellipsis.
TEST_F(ShellViewTest, BesideADockedNoteTheHeaderKeepsTheServersName)
{
    const Server web = f.addServer("web-01-frontend", "127.0.113.10");
    const Note note = test::run(f.state->notes().add({}, "Runbook", "uptime"));
    for (const int width : {1280, 1180, 1000}) {
        SCOPED_TRACE(width);
        showShell(width);
        f.state->select(web.id);
        TerminalSession* tab = f.state->sessions().openSession(web, {});
        settle();
        tab->setStatus(SessionStatus::connected);
        shell->notes().dockNote(note.id);
        test::spinUntil([&] { return shown("note.dock") != nullptr; }, 2000);
        ASSERT_TRUE(shown("note.dock"));
        settle();
        auto* name = shown<QLabel>("workspace.name");
        ASSERT_TRUE(name);
        EXPECT_EQ(name->text(), "web-01-frontend");
        EXPECT_GE(name->width(), QFontMetrics(name->font()).horizontalAdvance(name->text()));
        // The address is shown in its least room or not at all, never squeezed to dots.
        if (QWidget* address = shown("workspace.address")) {
            EXPECT_GE(address->width(), WorkspaceHeader::kAddressRoom);
        }
        f.state->sessions().closeSession(tab);
        shell->closeNoteDock();
        f.state->clearSelection();
        window.reset();
    }
}

// With the assistant open at the default window the header's address is shown in its least
// room or left out, never squeezed to a row of dots.
TEST_F(ShellViewTest, BesideTheAssistantTheHeadersAddressIsWholeOrLeftOut)
{
    const Server box = f.addServer("walkbox", "127.0.0.1");
    showShell(1280);
    f.state->select(box.id);
    TerminalSession* tab = f.state->sessions().openSession(box, {});
    settle();
    tab->setStatus(SessionStatus::connected);
    shell->setAiOpen(true);
    ASSERT_TRUE(test::spinUntil([&] { return shell->rightPanel().has_value(); }));
    settle();
    ASSERT_TRUE(shown("workspace.name"));
    if (QWidget* address = shown("workspace.address")) {
        EXPECT_GE(address->width(), WorkspaceHeader::kAddressRoom);
    }
    shell->setAiOpen(false);
    f.state->sessions().closeSession(tab);
}

TEST_F(ShellViewTest, EveryTabStopOnTheStartPageIsARowThatShowsIt)
{
    f.addServer("web-01", "203.0.113.10");
    showShell();
    QApplication::setActiveWindow(window.get());
    auto* page = find("start.page");
    find("start.add")->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 40; ++i) {
        press(Qt::Key_Tab, Qt::NoModifier);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused) << i;
        if (focused == page || page->isAncestorOf(focused)) {
            EXPECT_TRUE(qobject_cast<StartRow*>(focused))
                << i << " " << focused->metaObject()->className() << " "
                << focused->objectName().toStdString();
        }
    }
}

TEST_F(ShellViewTest, StartPageHintsRecentRowsAndMasking)
{
    showShell();
    EXPECT_EQ(find<QLabel>("start.hint")->text(), "Add a server first");
    const Server web = f.addServer("web-01", "127.0.113.10");
    settle();
    EXPECT_EQ(find<QLabel>("start.hint")->text(), "Pick a server on the left");
    f.state->markRecent(web.id);
    f.state->setMaskHosts(true);
    settle();
    EXPECT_FALSE(find("start.hint"));
    auto* row = find<StartRow>(QStringLiteral("recent-%1").arg(web.id));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->trailing(), "***");
    // A tap connects: the server is selected and gets its first tab.
    row->click();
    settle();
    EXPECT_EQ(f.state->selectedId(), web.id);
    EXPECT_EQ(f.state->sessions().sessionsOf(web.id).size(), 1u);
    EXPECT_FALSE(find("start.page"));
    EXPECT_TRUE(find("shell.header"));
}

TEST_F(ShellViewTest, StatusBarDropsItemsAsItNarrows)
{
    const Server web = f.addServer("web-01", "127.0.113.10");
    showShell();
    f.state->select(web.id);
    TerminalSession* tab = f.state->sessions().openSession(web, {});
    tab->setStatus(SessionStatus::connected);
    tab->setConnectedAt(QDateTime(QDate(2026, 3, 1), QTime(9, 5)));
    settle();
    auto* bar = find<StatusBar>("status.bar");
    struct Case {
        int width;
        bool login;
        bool size;
        bool time;
    };
    for (const Case& c : {Case {600, true, true, true}, Case {479, false, true, true},
             Case {399, false, true, false}, Case {319, false, false, false}}) {
        bar->resize(c.width, StatusBar::kHeight);
        EXPECT_EQ(find("status.login")->isVisibleTo(bar), c.login) << c.width;
        EXPECT_EQ(find("status.size")->isVisibleTo(bar), c.size) << c.width;
        EXPECT_EQ(find("status.connected")->isVisibleTo(bar), c.time) << c.width;
    }
    EXPECT_EQ(find<QLabel>("status.connected")->text(), "Connected 09:05");
    EXPECT_EQ(find<QLabel>("status.login")->text(), "SSH · Password");
    EXPECT_EQ(find<QLabel>("status.route")->text(), "Direct");
}

TEST_F(ShellViewTest, LatencyItemTable)
{
    struct Case {
        std::optional<int> latency;
        bool notResponding;
        const char* label;
        const char* tip;
        bool filled;
    };
    const Case cases[] = {
        {std::nullopt, false, "Latency —", "Latency not measured yet", false},
        {400, false, "Latency 400 ms", "Latency is fine", true},
        {401, false, "Latency 401 ms", "High latency", true},
        {30, true, "Not responding",
            "The server is not responding; press Enter in the terminal to reconnect now", true},
    };
    LatencyItem item;
    for (const Case& c : cases) {
        item.setLatency(c.latency, c.notResponding);
        EXPECT_EQ(item.label()->text(), c.label);
        EXPECT_EQ(item.toolTip(), c.tip);
        EXPECT_EQ(item.dot()->isActive(), c.filled);
        EXPECT_EQ(item.dot()->objectName(), "latency.dot");
    }
}

TEST_F(ShellViewTest, SettingsBadgeAndMenuOnlyWithAnUpdate)
{
    NavRail rail;
    NavRailInputs inputs;
    rail.setInputs(inputs);
    auto* settings = rail.findChild<QWidget*>("nav.settings");
    EXPECT_FALSE(rail.findChild<QWidget*>("nav.badge"));
    EXPECT_EQ(settings->toolTip(), "Settings");
    inputs.updateAvailable = true;
    rail.setInputs(inputs);
    EXPECT_TRUE(rail.findChild<QWidget*>("nav.badge"));
    EXPECT_EQ(settings->toolTip(), "Settings · Update available");
}

// A local terminal renamed, however, shows its new name in the tab strip without anything else
// having to redraw the window.
TEST_F(ShellViewTest, ARenamedLocalTerminalShowsItsNewNameInTheTabStrip)
{
    showShell();
    shell->openLocalTerminal();
    auto& locals = f.state->sessions().localTerminals();
    ASSERT_EQ(locals.sessions().size(), 1u);
    const auto tabTitled = [&](const QString& title) {
        for (SessionTab* tab : shell->findChildren<SessionTab*>())
            if (tab->isVisible() && tab->inputs().title == title)
                return true;
        return false;
    };
    ASSERT_TRUE(test::spinUntil([&] { return tabTitled(QStringLiteral("Local")); }, 2000));
    locals.sessions()[0]->rename(QStringLiteral("build box"));
    EXPECT_TRUE(test::spinUntil([&] { return tabTitled(QStringLiteral("build box")); }, 2000));
    EXPECT_FALSE(tabTitled(QStringLiteral("Local")));
}

TEST_F(ShellViewTest, CommandsRunOnlyWhileTheShellIsOnTop)
{
    showShell();
    auto& locals = f.state->sessions().localTerminals();
    press(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(locals.sessions().size(), 1u);
    EXPECT_EQ(shell->pages().page, ShellPage::local);

    // A dialog over the shell: the same keys do nothing.
    bool answered = false;
    auto ask = [](QWidget* over, bool* done) -> QCoro::Task<void> {
        const ConfirmDialogOptions options {
            QStringLiteral("Title"), QStringLiteral("Message"), QStringLiteral("OK")};
        co_await showConfirmDialog(over, options);
        *done = true;
    };
    auto dialog = ask(shell, &answered);
    settle();
    EXPECT_FALSE(shell->isOnTop());
    press(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    press(Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(locals.sessions().size(), 1u);
    EXPECT_FALSE(shell->pages().settingsOpen);
    // The host's settings menu item is dropped too while covered.
    test::run(shell->handleWindowCall(QStringLiteral("openSettings"), {}));
    EXPECT_FALSE(shell->pages().settingsOpen);

    press(Qt::Key_Escape, Qt::NoModifier);
    ASSERT_TRUE(test::spinUntil([&] { return answered; }));
    settle();
    EXPECT_TRUE(shell->isOnTop());
    press(Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(shell->pages().settingsOpen);
    EXPECT_EQ(shell->pages().page, ShellPage::settings);
    EXPECT_TRUE(find("shell.settings"));

    // An open menu covers the shell as well.
    find<QAbstractButton>("nav.menu")->click();
    settle();
    EXPECT_FALSE(shell->isOnTop());
    press(Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(f.state->sidebarOpen());
}

TEST_F(ShellViewTest, RailMenuOpensTheFileStationAsAPageTab)
{
    showShell();
    find<QAbstractButton>("nav.menu")->click();
    AppMenuPopup* popup = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        for (auto* p : window->findChildren<AppMenuPopup*>())
            if (p->isVisible())
                popup = p;
        return popup != nullptr;
    }));
    popup->choose(2); // credentials, port forwarding, the file station
    ASSERT_TRUE(test::spinUntil([&] { return shown<StationPage>("station.page"); }));
    EXPECT_EQ(shell->pages().page, ShellPage::station);
    const auto tabs = shell->pageTabs();
    EXPECT_TRUE(std::any_of(tabs.begin(), tabs.end(),
        [](const PageTab& t) { return t.selected && t.title == QStringLiteral("File station"); }));
}

// The page the shell makes sends through the shell's own hook: "Send to servers…" is enabled for
// a selection and opens the send dialog once the content is on this device.
TEST_F(ShellViewTest, TheShellsStationPageSendsToServers)
{
    f.addServer("web", "127.0.0.1");
    test::run(bindings::api::cloud::openStation((f.dir.path() + "/files").toStdString()));
    const QString source = f.dir.path() + "/src/notes.txt";
    QDir().mkpath(f.dir.path() + "/src");
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    file.close();
    test::run(f.state->station().load());
    const auto added = test::run(f.state->station().addPaths({source}, QString(), false));
    ASSERT_EQ(added.items.size(), 1u);

    showShell();
    shell->openPage(ShellPage::station);
    StationPage* page = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (page = shown<StationPage>("station.page")); }));
    ASSERT_TRUE(test::spinUntil([&] { return !page->visible().empty(); }));
    page->tap(page->visible().front(), Qt::NoModifier);
    settle();
    auto* send = shown<QAbstractButton>("station.send");
    ASSERT_NE(send, nullptr);
    EXPECT_TRUE(send->isEnabled());
    EXPECT_NE(
        send->toolTip(), QStringLiteral("Sending to servers is not available in this version"));
    send->click();
    EXPECT_TRUE(test::spinUntil([&] {
        for (auto* w : window->findChildren<QWidget*>(QStringLiteral("station.send.what")))
            if (w->isVisible())
                return true;
        return false;
    }));
    for (auto* d : window->findChildren<QDialog*>())
        d->reject();
    settle();
}

TEST_F(ShellViewTest, TabStepping)
{
    const Server a = f.addServer("a", "127.10.0.1");
    const Server b = f.addServer("b", "127.10.0.2");
    showShell();
    SessionRegistry& sessions = f.state->sessions();
    TerminalSession* ta = sessions.openSession(a, {});
    TerminalSession* tb = sessions.openSession(b, {});
    TerminalSession* tc = sessions.openSession(b, {});
    // No server selected: next is the first tab, previous the last.
    shell->perform({AppCommand::nextTab, {}});
    EXPECT_EQ(shell->activeTab(), ta);
    f.state->clearSelection();
    shell->perform({AppCommand::previousTab, {}});
    EXPECT_EQ(shell->activeTab(), tc);
    shell->perform({AppCommand::nextTab, {}});
    EXPECT_EQ(shell->activeTab(), ta); // wraps
    shell->perform({AppCommand::goToTab, 2});
    EXPECT_EQ(shell->activeTab(), tb);
    EXPECT_EQ(f.state->selectedId(), b.id);
    shell->perform({AppCommand::goToTab, 4});
    EXPECT_EQ(shell->activeTab(), tb);

    // Text size: kept within 9 to 24, reset to 13.
    for (int i = 0; i < 20; ++i)
        shell->perform({AppCommand::fontLarger, {}});
    settle();
    EXPECT_EQ(f.themes->terminalFont().size, 24);
    shell->perform({AppCommand::fontReset, {}});
    settle();
    EXPECT_EQ(f.themes->terminalFont().size, 13);
}

TEST_F(ShellViewTest, PageChangesAndTheLocalTerminalNeighbour)
{
    const Server a = f.addServer("a", "127.10.0.1");
    showShell();
    // Selecting a server while settings are shown brings the workspace back; the tab stays.
    shell->openSettings(QStringLiteral("about"));
    EXPECT_EQ(shell->pages().page, ShellPage::settings);
    f.state->select(a.id);
    settle();
    EXPECT_EQ(shell->pages().page, ShellPage::server);
    EXPECT_TRUE(shell->pages().settingsOpen);
    // A plain open keeps an open tab's category; a closed tab starts on general.
    shell->openSettings();
    EXPECT_EQ(shell->pages().settingsCategory, "about");
    shell->openSettings(QStringLiteral("ai"));
    EXPECT_EQ(shell->pages().settingsCategory, "ai");
    // The assistant's settings, over the profile's state.
    EXPECT_NE(shell->findChild<QWidget*>(QStringLiteral("ai.service.custom")), nullptr);
    shell->closePage(ShellPage::settings);
    shell->openSettings();
    EXPECT_EQ(shell->pages().settingsCategory, "general");

    auto& locals = f.state->sessions().localTerminals();
    shell->openLocalTerminal();
    shell->openLocalTerminal();
    shell->openLocalTerminal();
    const auto opened = locals.sessions();
    shell->showLocal(opened[1]);
    shell->closeLocalNow(opened[1]);
    EXPECT_EQ(shell->pages().localSession, opened[2]); // its right-hand neighbour
    shell->closeLocalNow(opened[2]);
    EXPECT_EQ(shell->pages().localSession, opened[0]); // the new last one
    EXPECT_EQ(shell->pages().page, ShellPage::local);
    shell->perform({AppCommand::closeTab, {}});
    settle();
    EXPECT_TRUE(locals.sessions().empty());
    EXPECT_EQ(shell->pages().page, ShellPage::server);
}

TEST_F(ShellViewTest, TerminalHeaderAndEmptyStateFollowHostMasking)
{
    const Server web = f.addServer("web-01", "127.0.113.10", 2222);
    showShell();
    shell->servers().connectTo(web);
    settle();
    CopyableText* address = shown<CopyableText>("terminal.address");
    ASSERT_TRUE(address);
    EXPECT_TRUE(shown("terminal.block"));
    EXPECT_EQ(address->inputs().prefix, "deploy@");
    EXPECT_EQ(address->inputs().text, "127.0.113.10"); // no port in the header
    EXPECT_EQ(address->inputs().copyValue, "127.0.113.10");
    EXPECT_TRUE(address->inputs().enabled);

    f.state->setMaskHosts(true);
    settle();
    EXPECT_EQ(address->inputs().prefix, "deploy@");
    EXPECT_EQ(address->inputs().text, "***");
    EXPECT_FALSE(address->inputs().enabled);

    // Without a terminal: the address in the empty state, port included while unmasked.
    shell->closeSessionNow(f.state->sessions().sessionsOf(web.id).front());
    f.state->select(web.id);
    settle();
    auto* message = shown<QLabel>("emptyState.message");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), "deploy@***");
    f.state->setMaskHosts(false);
    settle();
    message = shown<QLabel>("emptyState.message");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), "deploy@127.0.113.10:2222");
    EXPECT_TRUE(shown("terminal.connect"));
    EXPECT_FALSE(shown("terminal.block"));
}

TEST_F(ShellViewTest, ClosingTabsKeepsTheViewAndTheLastTabEndsTheWorkspace)
{
    const Server a = f.addServer("a", "127.10.0.1");
    showShell();
    SessionRegistry& sessions = f.state->sessions();
    shell->servers().connectTo(a);
    shell->servers().connectTo(a);
    TerminalSession* first = sessions.sessionsOf(a.id)[0];
    TerminalSession* second = sessions.sessionsOf(a.id)[1];
    EXPECT_EQ(shell->activeTab(), second);
    EXPECT_EQ(shell->view(), WorkspaceView::terminal);
    shell->showTab(first);
    shell->setView(WorkspaceView::files);
    EXPECT_TRUE(find(QStringLiteral("files-%1").arg(a.id)));
    shell->closeSessionNow(first);
    EXPECT_EQ(shell->activeTab(), second);
    EXPECT_EQ(shell->view(), WorkspaceView::files);

    sessions.filesFor(a, {});
    sessions.forwardsFor(a);
    shell->closeSessionNow(second);
    settle();
    EXPECT_FALSE(f.state->selectedId());
    EXPECT_EQ(sessions.filesOf(a.id), nullptr);
    EXPECT_NE(sessions.forwardOf(a.id), nullptr);
    EXPECT_TRUE(find("start.page"));
}

TEST_F(ShellViewTest, WindowChannelCallsAndWidthLimits)
{
    std::vector<QVariantMap> sent;
    std::vector<QVariantMap> keepRunning;
    f.window.setHandler([&](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        if (method == u"setWidthLimits")
            sent.push_back(argument.toMap());
        if (method == u"setKeepRunning")
            keepRunning.push_back(argument.toMap());
        co_return QVariant();
    });
    showShell();
    settle();
    // The first MCP state goes to the host's menu even while the service does not run.
    ASSERT_EQ(keepRunning.size(), 1u);
    EXPECT_EQ(keepRunning[0].value("on"), QVariant(false));
    EXPECT_EQ(keepRunning[0].value("pauseAll").toString(), "Pause all tokens");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().value("min").toDouble(), 762); // sidebar open by default
    EXPECT_FALSE(sent.back().contains("ensure"));
    const auto before = sent.size();
    shell->resize(1180, 720);
    settle();
    EXPECT_EQ(sent.size(), before); // nothing changed, nothing sent

    // Opening the assistant beside the sidebar asks for its full width to the right.
    shell->setAiOpen(true);
    ASSERT_TRUE(test::spinUntil([&] { return shell->rightPanel().has_value(); }));
    const QVariantMap room = sent.at(before);
    EXPECT_EQ(room.value("min").toDouble(), 1083);
    EXPECT_EQ(room.value("ensure").toDouble(), 1183);
    EXPECT_EQ(room.value("side").toString(), "right");
    EXPECT_TRUE(find("ai.panel"));
    shell->setAiOpen(false);
    settle();
    EXPECT_EQ(sent.back().value("min").toDouble(), 762);

    // Opening the sidebar while the assistant is open grows the window to the left.
    test::run(f.state->setSidebarOpen(false));
    shell->setAiOpen(true);
    ASSERT_TRUE(test::spinUntil([&] { return shell->rightPanel().has_value(); }));
    const auto opened = sent.size();
    shell->toggleSidebar();
    ASSERT_TRUE(test::spinUntil([&] { return f.state->sidebarOpen(); }));
    const QVariantMap left = sent.at(opened);
    EXPECT_EQ(left.value("min").toDouble(), 1083);
    EXPECT_EQ(left.value("ensure").toDouble(), 1083);
    EXPECT_EQ(left.value("side").toString(), "left");
    shell->setAiOpen(false);
    settle();

    auto call = [&](const char* method, QVariant argument) {
        return test::run(shell->handleWindowCall(QString::fromLatin1(method), argument));
    };
    EXPECT_EQ(call("titleBarDoubleClick", QVariantList {600.0, 20.0}), QVariant(true));
    EXPECT_EQ(call("titleBarDoubleClick", QVariantList {600.0}), QVariant(false));
    EXPECT_EQ(call("titleBarDoubleClick", QVariantList {"x", 20.0}), QVariant(false));
    EXPECT_EQ(call("titleBarDoubleClick", QVariant(5)), QVariant(false));
    call("fullScreenChanged", true);
    EXPECT_TRUE(shell->fullScreen());
    EXPECT_EQ(call("titleBarDoubleClick", QVariantList {600.0, 20.0}), QVariant(false));
    call("fullScreenChanged", false);
    EXPECT_EQ(call("somethingElse", {}), QVariant());
    // The shell's handler goes with the shell.
    window.reset();
    EXPECT_FALSE(f.window.hasAppHandler());
}

// A 900 px window showing the server or agent list has no room for the list beside the
// assistant: the window keeps its width, and the assistant opens beside the workspace with the
// list giving way, neither when it opens nor at the next frame asking the host for more.
TEST_F(ShellViewTest, TheAssistantOpensInANarrowWindowWithoutGrowingIt)
{
    const std::vector<QVariantMap>& sent = recordWidthLimits();
    for (const SidebarView list : {SidebarView::servers, SidebarView::beacon}) {
        test::run(f.state->setSidebarView(list));
        showShell(900);
        settle();
        const auto before = sent.size();
        shell->setAiOpen(true);
        ASSERT_TRUE(test::spinUntil([&] { return shell->rightPanel().has_value(); }));
        settle();
        ASSERT_GT(sent.size(), before);
        const QVariantMap room = sent.at(before);
        EXPECT_EQ(room.value("min").toDouble(), 842);
        EXPECT_FALSE(room.contains("ensure"));
        for (auto i = before; i < sent.size(); ++i) {
            EXPECT_LE(sent[i].value("min").toDouble(), 900);
            EXPECT_LE(sent[i].value("ensure").toDouble(), 900);
        }
        EXPECT_TRUE(f.state->sidebarOpen());
        EXPECT_TRUE(shell->sidebarSqueezed());
        EXPECT_TRUE(find("ai.panel"));
        // Closing the assistant brings the list back and lowers the minimum to its own.
        shell->setAiOpen(false);
        settle();
        EXPECT_FALSE(shell->sidebarSqueezed());
        EXPECT_EQ(sent.back().value("min").toDouble(), 762);
        window.reset();
    }
}

// In that 900 px window the rail's "Show agents" brings the agents list back in place of the
// assistant, whichever list gave way to it: the assistant closes and the window keeps its width,
// asking the host for no more than the list's own.
TEST_F(ShellViewTest, InANarrowWindowShowAgentsTakesThePlaceOfTheAssistant)
{
    const std::vector<QVariantMap>& sent = recordWidthLimits();
    for (const SidebarView list : {SidebarView::servers, SidebarView::beacon}) {
        SCOPED_TRACE(int(list));
        test::run(f.state->setSidebarView(list));
        showShell(900);
        shell->setAiOpen(true);
        ASSERT_TRUE(test::spinUntil([&] { return shell->rightPanel().has_value(); }));
        settle();
        ASSERT_TRUE(shell->sidebarSqueezed());
        auto* agents = find<QAbstractButton>("nav.beacon");
        ASSERT_NE(agents, nullptr);
        EXPECT_EQ(agents->accessibleName(), "Show agents");
        const auto before = sent.size();

        agents->click();
        settle();
        EXPECT_FALSE(shell->rightPanel());
        EXPECT_FALSE(find("ai.panel") && find("ai.panel")->isVisible());
        EXPECT_TRUE(f.state->sidebarOpen());
        EXPECT_EQ(f.state->sidebarView(), SidebarView::beacon);
        EXPECT_FALSE(shell->sidebarSqueezed());
        EXPECT_EQ(agents->accessibleName(), "Hide agents");
        EXPECT_EQ(window->width(), 900);
        for (auto i = before; i < sent.size(); ++i) {
            EXPECT_FALSE(sent[i].contains("ensure"));
            EXPECT_EQ(sent[i].value("min").toDouble(), 762);
        }
        window.reset();
    }
}

TEST_F(ShellViewTest, SqueezedSidebarToggleClosesTheRightPanel)
{
    showShell(1083);
    shell->setAiOpen(true);
    ASSERT_TRUE(test::spinUntil([&] { return shell->rightPanel().has_value(); }));
    EXPECT_FALSE(shell->sidebarSqueezed());
    window->resize(1082, 720);
    shell->resize(1082, 720);
    settle();
    EXPECT_TRUE(shell->sidebarSqueezed());
    shell->toggleSidebar();
    settle();
    EXPECT_FALSE(shell->rightPanel());
    EXPECT_TRUE(f.state->sidebarOpen());
    EXPECT_FALSE(shell->sidebarSqueezed());
}

namespace {

// The texts of the labels shown in dialogs over `window`.
QStringList shownTexts(QWidget* window)
{
    QStringList texts;
    for (auto* label : window->findChildren<QLabel*>())
        if (label->isVisible()) {
            if (label->textFormat() != Qt::RichText) {
                texts << label->text();
                continue;
            }
            QTextDocument rich;
            rich.setHtml(label->text());
            texts << rich.toPlainText().replace(QChar(0x2028), QLatin1Char('\n'));
        }
    return texts;
}

QAbstractButton* buttonLabelled(QWidget* window, const QString& text)
{
    for (auto* button : window->findChildren<QAbstractButton*>())
        if (button->isVisible() && button->text() == text)
            return button;
    return nullptr;
}

} // namespace

// Confirmed, the servers are deleted one after another through the reporting runner; one that
// fails stops the rest and is told in a short message, and the window goes on.
TEST_F(ShellViewTest, ConfirmedDeletingOfManyServersDeletesInTurnAndReportsAFailure)
{
    const Server a = f.addServer("a", "127.10.2.1");
    const Server b = f.addServer("b", "127.10.2.2");
    const Server c = f.addServer("c", "127.10.2.3");
    const Server d = f.addServer("d", "127.10.2.4");
    showShell();
    Server ghost = b;
    ghost.id = d.id + 1000; // never saved: its deletion fails
    struct Case {
        const char* what;
        std::vector<Server> asked;
        std::vector<int64_t> left;
        bool failure;
    };
    const std::vector<Case> cases {
        {"all deleted", {c, d}, {a.id, b.id}, false},
        {"a failure part way", {a, ghost, b}, {b.id}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::optional<bool> done;
        auto remove = [](AppShell* s, std::vector<Server> list,
                          std::optional<bool>* out) -> QCoro::Task<void> {
            *out = co_await s->servers().deleteMany(std::move(list));
        };
        auto removing = remove(shell, k.asked, &done);
        QAbstractButton* confirm = nullptr;
        ASSERT_TRUE(
            test::spinUntil([&] { return (confirm = buttonLabelled(window.get(), "Delete")); }));
        confirm->click();
        ASSERT_TRUE(test::spinUntil([&] { return done.has_value(); }));
        EXPECT_TRUE(*done);
        std::vector<int64_t> left;
        for (const Server& s : f.state->servers())
            left.push_back(s.id);
        EXPECT_EQ(left, k.left);
        // The message is up before the deletion reports back.
        bool told = false;
        for (const QString& text : shownTexts(window.get()))
            told = told || text.startsWith("Something went wrong: ");
        EXPECT_EQ(told, k.failure);
    }
    EXPECT_TRUE(shell->isVisible());
}

TEST_F(ShellViewTest, ClosingTheLastTabWithARunningTransferAsksFirst)
{
    const Server web = f.addServer("web-01", "127.10.0.1");
    showShell();
    SessionRegistry& sessions = f.state->sessions();
    shell->servers().connectTo(web);
    sessions.filesFor(web, {}).upload({"/tmp/big.iso"});
    TerminalSession* tab = sessions.sessionsOf(web.id)[0];
    auto closing = shell->closeSession(tab);
    settle();
    const QStringList texts = shownTexts(window.get());
    EXPECT_TRUE(texts.contains("Close web-01?")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("1 file transfer is still running and will be interrupted."));
    ASSERT_TRUE(buttonLabelled(window.get(), "Cancel"));
    buttonLabelled(window.get(), "Cancel")->click();
    settle();
    EXPECT_EQ(sessions.sessionsOf(web.id).size(), 1u);

    // With a second tab open, closing one asks nothing.
    shell->servers().connectTo(web);
    auto quiet = shell->closeSession(tab);
    settle();
    EXPECT_EQ(sessions.sessionsOf(web.id).size(), 1u);
    // The tabs really connect now, so the connect-failed dialog of the unreachable address may
    // be up; the close question is not.
    EXPECT_FALSE(shownTexts(window.get()).contains("Close web-01?"));
}

TEST_F(ShellViewTest, CloseSeveralCountsOnlyServersLeftWithoutTabs)
{
    const Server web = f.addServer("web-01", "127.10.0.1");
    showShell();
    SessionRegistry& sessions = f.state->sessions();
    for (int i = 0; i < 4; ++i)
        sessions.openSession(web, {});
    sessions.filesFor(web, {}).upload({"/tmp/a"});
    std::vector<TerminalSession*> three(
        sessions.sessionsOf(web.id).begin(), sessions.sessionsOf(web.id).begin() + 3);
    const bool closed = test::run(shell->closeTabs({}, three));
    EXPECT_TRUE(closed); // the fourth tab keeps the transfer: no question
    EXPECT_EQ(sessions.sessionsOf(web.id).size(), 1u);
}

TEST_F(ShellViewTest, TabNamesAndDeletingManyServers)
{
    showShell();
    std::optional<std::optional<QString>> named;
    auto ask = [](AppShell* s, std::optional<std::optional<QString>>* out) -> QCoro::Task<void> {
        *out = co_await s->askTabName(QStringLiteral("web"), QStringLiteral("web-01"));
    };
    auto asking = ask(shell, &named);
    settle();
    auto* field = window->findChild<QLineEdit*>("cloud.folder.name");
    ASSERT_TRUE(field);
    field->setText(QString(41, QChar('x')) + "  ");
    emit field->returnPressed();
    settle();
    EXPECT_FALSE(named.has_value());
    EXPECT_TRUE(shownTexts(window.get()).contains("At most 40 characters"));
    field->setText(QString(40, QChar('x')));
    emit field->returnPressed();
    ASSERT_TRUE(test::spinUntil([&] { return named.has_value(); }));
    EXPECT_EQ(named->value(), QString(40, QChar('x')));

    std::vector<Server> servers;
    for (int i = 1; i <= 7; ++i)
        servers.push_back(f.addServer("s" + std::to_string(i), "127.10.1." + std::to_string(i)));
    std::optional<bool> deleted;
    auto remove
        = [](AppShell* s, std::vector<Server> list, std::optional<bool>* out) -> QCoro::Task<void> {
        *out = co_await s->servers().deleteMany(std::move(list));
    };
    auto removing = remove(shell, servers, &deleted);
    settle();
    const QStringList texts = shownTexts(window.get());
    EXPECT_TRUE(texts.contains("Delete 7 servers?"));
    bool listed = false;
    for (const QString& text : texts)
        listed = listed || text.startsWith("s1, s2, s3, s4, s5, s6 and 1 more\n\n");
    EXPECT_TRUE(listed) << texts.join('|').toStdString();
    buttonLabelled(window.get(), "Cancel")->click();
    ASSERT_TRUE(test::spinUntil([&] { return deleted.has_value(); }));
    EXPECT_FALSE(*deleted);
    EXPECT_EQ(f.state->servers().size(), 7u);
}

namespace {

// The server row, if any, that holds `widget`.
ServerRow* rowHolding(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* row = qobject_cast<ServerRow*>(w))
            return row;
    return nullptr;
}

} // namespace

// From a fresh window the keyboard reaches the saved servers in a few presses: the rail is one
// stop (its arrows move inside it), then the search field, then the list.
TEST_F(ShellViewTest, TabReachesTheServerListFromAFreshWindowInAFewPresses)
{
    f.addServer("web-01", "203.0.113.10");
    f.addServer("db-01", "203.0.113.11");
    showShell();
    QApplication::setActiveWindow(window.get());
    settle();
    // The window's first stop, the rail's logo, holds the focus once the window is active.
    ASSERT_TRUE(QApplication::focusWidget());
    EXPECT_EQ(QApplication::focusWidget(), find("nav.home"));
    std::vector<QWidget*> stops;
    for (int i = 0; i < 12 && !rowHolding(QApplication::focusWidget()); ++i) {
        press(Qt::Key_Tab, Qt::NoModifier);
        stops.push_back(QApplication::focusWidget());
    }
    QStringList names;
    for (QWidget* w : stops)
        names << (w ? w->objectName() + u':' + QString::fromLatin1(w->metaObject()->className())
                    : QStringLiteral("none"));
    ASSERT_TRUE(rowHolding(QApplication::focusWidget())) << names.join(u' ').toStdString();
    EXPECT_LE(stops.size(), 4u) << names.join(u' ').toStdString();
    EXPECT_EQ(stops.front(), find("sidebar.search")) << names.join(u' ').toStdString();

    // Inside the rail the arrows move; Tab leaves it, and Shift+Tab comes back to the button
    // last focused.
    find("nav.home")->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Down, Qt::NoModifier);
    EXPECT_EQ(QApplication::focusWidget(), find("nav.menu"));
    press(Qt::Key_End, Qt::NoModifier);
    EXPECT_EQ(QApplication::focusWidget(), find("nav.settings"));
    press(Qt::Key_Tab, Qt::NoModifier);
    EXPECT_EQ(QApplication::focusWidget(), find("sidebar.search"));
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), find("nav.settings"));
    // The list's header buttons come after its rows and group headers.
    find("sidebar.search")->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab, Qt::NoModifier);
    EXPECT_EQ(QApplication::focusWidget()->parentWidget(), find("sidebar.list"));
    for (int i = 0; i < 8 && QApplication::focusWidget()->parentWidget() == find("sidebar.list");
         ++i)
        press(Qt::Key_Tab, Qt::NoModifier);
    EXPECT_EQ(QApplication::focusWidget(), find("sidebar.add"));
}

// Started in Chinese, the start page fills its area on the first show, so its column is
// centred, not left where the page's first, smaller size put it. As in the program, the shell
// comes into a window already shown, in a stacked layout, once the profile has set the language.
TEST_F(ShellViewTest, StartPageIsCentredOnTheFirstShowInChinese)
{
    f.addServer("web-01", "203.0.113.10");
    for (const bool zh : {true, false}) {
        window = std::make_unique<QWidget>();
        window->resize(1180, 720);
        auto* stack = new QStackedLayout(window.get());
        stack->addWidget(new QLabel(QStringLiteral("starting")));
        window->show();
        settle();
        if (zh)
            useLocalizations(AppLocalizationsZh());
        else
            useLocalizations(AppLocalizationsEn());
        shell = new AppShell(*f.state, *f.themes, &f.window);
        stack->addWidget(shell);
        stack->setCurrentWidget(shell);
        settle();
        QWidget* page = shown("start.page");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->geometry(), page->parentWidget()->rect()) << zh;
        QWidget* column = shown("start.add")->parentWidget();
        QWidget* area = page->parentWidget();
        const int columnMiddle = column->mapTo(area, column->rect().center()).x();
        EXPECT_LE(std::abs(columnMiddle - area->rect().center().x()), 2) << zh;
        window.reset();
    }
}

// A server added from the list's + button takes the keyboard focus in the list once saved.
TEST_F(ShellViewTest, ANewServerTakesTheFocusInTheListOnceSaved)
{
    showShell();
    QApplication::setActiveWindow(window.get());
    const auto inDialog = [&]<typename T = QWidget>(const char* key)->T*
    {
        for (T* w : window->findChildren<T*>(QString::fromUtf8(key)))
            if (w->isVisible())
                return w;
        return nullptr;
    };
    auto* add = find<QAbstractButton>("sidebar.add");
    ASSERT_TRUE(add);
    add->setFocus(Qt::TabFocusReason);
    add->click();
    ASSERT_TRUE(test::spinUntil([&] { return inDialog("server.host") != nullptr; }, 5000));
    inDialog.operator()<QLineEdit>("server.name")->setText("fresh-01");
    inDialog.operator()<QLineEdit>("server.host")->setText("203.0.113.50");
    inDialog.operator()<QLineEdit>("server.username")->setText("root");
    inDialog.operator()<QAbstractButton>("server.save")->click();
    ASSERT_TRUE(test::spinUntil([&] { return !inDialog("server.dialog"); }, 5000));
    settle();
    ASSERT_EQ(f.state->servers().size(), 1u);
    const int64_t id = f.state->servers().front().id;
    ServerRow* row = rowHolding(QApplication::focusWidget());
    ASSERT_TRUE(row) << (QApplication::focusWidget()
            ? QApplication::focusWidget()->objectName().toStdString()
            : std::string("nothing focused"));
    EXPECT_EQ(row->objectName(), QStringLiteral("server-%1").arg(id));
}

// In a narrow window the header cuts the server's name with an ellipsis instead of clipping
// it mid-letter; the whole name stays its accessible name.
TEST_F(ShellViewTest, TheHeaderCutsALongNameWithAnEllipsis)
{
    const Server web = f.addServer("web-01-frontend-production", "127.0.113.10");
    for (const int width : {1180, 640}) {
        showShell(width);
        f.state->select(web.id);
        settle();
        // The header is laid out in more than one pass: wait for the name's final width, which
        // a loaded machine may not reach within the settling time. A pass may build the header
        // again, so the label is looked up each time.
        QPointer<QLabel> name;
        test::spinUntil([&] {
            name = shown<QLabel>("workspace.name");
            return name && (name->text() == name->accessibleName()) == (width > 1000);
        });
        ASSERT_TRUE(name);
        EXPECT_EQ(name->accessibleName(), "web-01-frontend-production");
        const QString text = name->text();
        EXPECT_LE(QFontMetrics(name->font()).horizontalAdvance(text), name->width()) << width;
        EXPECT_EQ(text == name->accessibleName(), width > 1000) << width;
        if (text != name->accessibleName()) {
            EXPECT_TRUE(text.endsWith(QChar(0x2026))) << width << " " << text.toStdString();
            EXPECT_EQ(name->toolTip(), name->accessibleName());
        }
        f.state->clearSelection();
        window.reset();
    }
}

// A remote desktop that cannot connect offers Edit, which opens the server editor on that
// server as saved; and the activity tab shows the activity page of its scope.
TEST_F(ShellViewTest, EditOnAFailedDesktopOpensTheServerEditor)
{
    // A loopback port nothing listens on: the connection is refused at once.
    uint16_t closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    Server desktop;
    desktop.name = "desk";
    desktop.host = "127.0.0.1";
    desktop.port = closedPort;
    desktop.username = "user";
    desktop.rdp = protocol::RdpOptions {};
    desktop = test::run(bindings::api::servers::saveServer(desktop, protocol::Credentials {}));
    test::run(f.state->load());
    showShell();
    shell->servers().connectTo(desktop);
    QAbstractButton* edit = nullptr;
    ASSERT_TRUE(test::spinUntil(
        [&] {
            edit = shown<QAbstractButton>("rdp.edit");
            return edit != nullptr;
        },
        30000));
    edit->click();
    QWidget* dialog = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        dialog = window->findChild<QWidget*>(QStringLiteral("server.dialog"));
        return dialog && dialog->isVisible();
    }));
    EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("server.name"))->text(), "desk");
    auto* type = dialog->findChild<QLabel*>(QStringLiteral("server.type.value"));
    ASSERT_TRUE(type);
    EXPECT_EQ(type->text(), "Remote desktop");
    dialog->findChild<QAbstractButton*>(QStringLiteral("server.cancel"))->click();
}

// Editing a saved server from the sidebar or the tab strip shows its type, read-only.
TEST_F(ShellViewTest, EditingAServerShowsItsType)
{
    const Server web = f.addServer("web", "127.10.8.2");
    showShell();
    shell->servers().editServer(web);
    QWidget* dialog = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        dialog = window->findChild<QWidget*>(QStringLiteral("server.dialog"));
        return dialog && dialog->isVisible();
    }));
    auto* type = dialog->findChild<QLabel*>(QStringLiteral("server.type.value"));
    ASSERT_TRUE(type);
    EXPECT_EQ(type->text(), "SSH");
    EXPECT_FALSE(dialog->findChild<QWidget*>(QStringLiteral("server.type")));
    dialog->findChild<QAbstractButton*>(QStringLiteral("server.cancel"))->click();
}

TEST_F(ShellViewTest, AnActivityTabShowsTheActivityPageOfItsScope)
{
    const Server web = f.addServer("web", "127.10.8.1");
    showShell();
    f.state->sessions().activityTabs().open(ActivityScope {web.id, {}}, true);
    settle();
    const QString key = QStringLiteral("shell.activity-server-") + QString::number(web.id);
    auto* page = shown<ActivityPage>(key.toUtf8().constData());
    ASSERT_TRUE(page);
    // Choosing another scope on the page replaces the tab's scope, later, and shows it.
    f.state->sessions().activityTabs().open(ActivityScope {}, true);
    settle();
    ASSERT_TRUE(shown<ActivityPage>("shell.activity-all"));
    auto* all = shown<ActivityPage>("shell.activity-all");
    auto* filter = all->findChild<ServerFilter*>();
    ASSERT_TRUE(filter);
    filter->button()->accessiblePress();
    AppMenuPopup* popup = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        for (auto* p : window->findChildren<AppMenuPopup*>())
            if (p->isVisible())
                popup = p;
        return popup != nullptr;
    }));
    popup->choose(1); // the one saved server
    ASSERT_TRUE(test::spinUntil([&] { return shown<ActivityPage>(key.toUtf8().constData()); }));
    const auto tabs = f.state->sessions().activityTabs().tabs();
    ASSERT_EQ(tabs.size(), 1u); // the server's tab was open: the tab of all servers went
    EXPECT_EQ(tabs[0], (ActivityScope {web.id, {}}));
}

// The page tabs of a note, an activity scope and a station file stand in that order, whatever
// order they were opened in.
TEST_F(ShellViewTest, PageTabsStandNoteThenActivityThenPreview)
{
    test::run(bindings::api::cloud::openStation((f.dir.path() + "/files").toStdString()));
    test::run(f.state->station().load());
    const QString source = f.dir.path() + "/readme.txt";
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    const auto report = test::run(f.state->station().addPaths({source}, {}, false));
    ASSERT_EQ(report.items.size(), 1u);
    const QString fileId = report.items[0].file->id;
    const Note note = test::run(f.state->notes().add({}, QStringLiteral("Runbook")));
    showShell();
    shell->changePages([&](ShellPageModel& pages) { pages.openPreview(fileId, true); });
    f.state->sessions().activityTabs().open(ActivityScope {}, true);
    shell->notes().openNote(note.id, false, std::nullopt);
    settle();
    QStringList keys;
    for (const PageTab& tab : shell->pageTabs())
        keys << tab.key;
    EXPECT_EQ(keys, (QStringList {"note", "activity-all", "preview-1"}));
}
