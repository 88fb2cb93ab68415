// The files page in the window's frame (rail, tab strip, header, status bar) over a scripted
// server, at the smallest windows the frame allows.
#include "files/file_session.h"
#include "files/files_list.h"
#include "files/files_pane.h"
#include "files/scripted_remote.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "shell/app_shell.h"
#include "state/session_registry.h"
#include "support/shell_fixture.h"
#include "terminal/terminal_session.h"
#include "theme/app_theme_spec.h"
#include "theme/theme_data.h"

#include <QWidget>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;
using protocol::FileKind;

namespace {

// The shown widget with `key` under `window`, where hidden pages hold others of the same key.
template <class T = QWidget> T* shown(QWidget& window, const char* key)
{
    for (T* w : window.findChildren<T*>(QLatin1String(key)))
        if (w->isVisible())
            return w;
    return nullptr;
}

QRect inWindow(QWidget* w)
{
    return {w->mapTo(w->window(), QPoint(0, 0)), w->size()};
}

struct Case {
    const char* name;
    QSize window;
    bool sidebar;
    bool zh;
};

class FilesInTheWindow : public testing::TestWithParam<Case> { };

// In a window 600 high, the least height the frame allows, with the transfer panel open (a failed
// upload in it) and a notice over the list, the list still shows its header and whole rows, at
// least as many as it keeps beside or above the panel; the panel shows its title, its card and
// "Clear finished" inside the window; nothing lies over anything else. The window's least
// width with the server list open leaves the page less than 600 wide: the panel stands under the
// list there, beside it in the wider windows.
TEST_P(FilesInTheWindow, ASmallestWindowWithTheTransferPanelOpenShowsRows)
{
    const Case c = GetParam();
    qputenv("TARNWICK_NO_ANIMATIONS", "1");
    applyThemeData(buildThemeData(builtInLight())); // The program's style and fonts.
    if (c.zh)
        useLocalizations(AppLocalizationsZh());
    else
        useLocalizations(AppLocalizationsEn());
    ShellFixture f;
    const protocol::Server server = f.addServer("web", "127.0.0.1");
    auto connection = std::make_shared<ScriptedConnection>();
    connection->files->entries.push_back({"docs", FileKind::dir, true, 0, "drwxr-xr-x", 100});
    for (int i = 0; i < 40; ++i)
        connection->files->entries.push_back({"access-" + std::to_string(i) + ".log",
            FileKind::file, false, 4096, "-rw-r--r--", 100});
    FileSession& files = f.state->sessions().filesFor(server, {});
    files.setConnector([connection]() -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
        co_return std::shared_ptr<RemoteConnection>(connection);
    });
    run(f.state->setSidebarOpen(c.sidebar));
    QWidget window;
    window.resize(c.window);
    auto* shell = new AppShell(*f.state, *f.themes, nullptr, &window);
    shell->resize(window.size());
    window.show();
    settle();
    f.state->select(server.id);
    f.state->sessions().openSession(server, {})->setStatus(SessionStatus::connected);
    shell->setView(WorkspaceView::files);
    ASSERT_TRUE(run(files.whenReady()));
    // A notice: a folder pasted into itself is refused.
    files.select("docs");
    files.copySelection();
    run(files.load("/home/u/docs"));
    ASSERT_FALSE(run(files.paste()));
    files.upload({"/home/ada/site.tar"});
    connection->files->started.at(0)->end(protocol::TransferEventKind::failed, "denied");

    FilesListView* rows = nullptr;
    QWidget* panel = nullptr;
    QWidget* clear = nullptr;
    QWidget* card = nullptr;
    // Until the panel is open with its card and the page laid out around it.
    const auto ready = [&] {
        rows = shown<FilesListView>(window, "files.list");
        panel = shown(window, "transfers");
        clear = shown(window, "transfers.clear");
        card = shown(window, "transfer-1");
        if (!rows || !panel || !clear || !card || !shown(window, "files.notice"))
            return false;
        // The list's holder and the panel (with the line between them) fill the room below the
        // bars, side by side or one over the other.
        const QWidget* content = panel->parentWidget();
        const QWidget* holder = rows;
        while (holder->parentWidget() != content)
            holder = holder->parentWidget();
        const bool beside = panel->x() > 0;
        const bool filled = beside
            ? holder->height() == content->height() && panel->height() == content->height()
            : holder->height() + 1 + panel->height() == content->height()
                && panel->geometry().bottom() == content->height() - 1;
        return filled && card->height() == card->heightForWidth(card->width())
            && !inWindow(panel).intersects(inWindow(rows));
    };
    spinUntil(ready, 5000);
    ASSERT_TRUE(ready()) << "the panel did not open beside or under the list";
    FilesPane* pane = nullptr;
    for (FilesPane* p : window.findChildren<FilesPane*>())
        if (p->isVisible())
            pane = p;
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->width() >= FilesPane::kTransfersBesideFrom,
        inWindow(panel).left() > inWindow(rows).right())
        << "beside the list from 600 up, under it below";

    // The rows wholly in sight: inside the list's port and the window, under nothing.
    const QRect port = inWindow(rows->viewport()).intersected(window.rect());
    int whole = 0;
    for (int r = 0; r < rows->rowCount(); ++r) {
        const QRect row(rows->mapTo(&window, rows->rowRect(r).topLeft()), rows->rowRect(r).size());
        if (port.contains(row) && !row.intersects(inWindow(panel)))
            ++whole;
    }
    EXPECT_GE(whole, FilesPane::kRowsAboveTransfers)
        << "the list's port is " << port.height() << " high in a page " << pane->height()
        << " high";
    auto* header = shown(window, "files.sort-name");
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(window.rect().contains(inWindow(header)));

    // The panel whole in the window: its title, the card's top line and "Clear finished".
    const QRect area = inWindow(panel);
    EXPECT_TRUE(window.rect().contains(area))
        << area.top() << " to " << area.bottom() << " in a window " << window.height() << " high";
    auto* title = shown(window, "transfers.title");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(area.contains(inWindow(title)));
    EXPECT_TRUE(area.contains(inWindow(clear)));
    EXPECT_FALSE(inWindow(clear).intersects(inWindow(title)));
    const QRect cardShown = inWindow(card).intersected(inWindow(panel));
    EXPECT_GE(cardShown.height(), 24) << "the card is out of sight";
    EXPECT_LT(inWindow(card).top(), inWindow(clear).top());

    for (TerminalSession* tab : f.state->sessions().sessionOrder())
        f.state->sessions().closeSession(tab);
    settle();
    useLocalizations(AppLocalizationsEn());
}

INSTANTIATE_TEST_SUITE_P(LeastHeight, FilesInTheWindow,
    testing::Values(Case {"servers_open_at_the_least_width", {762, 600}, true, false},
        Case {"servers_open_at_the_least_width_zh", {762, 600}, true, true},
        Case {"servers_closed_at_the_least_width", {720, 600}, false, false},
        Case {"servers_open_in_a_wide_window", {1280, 600}, true, false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
